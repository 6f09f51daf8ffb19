// The switch grammar and the help screen.
#pragma once

#include <string>
#include <vector>

namespace veq {

// The version text: "0.44", the code-page-437 beta sign E1h, then "qz".
inline constexpr const char* kVersionText = "0.44\xE1qz";

// Reads the arguments in order into the option flags. Returns false as soon
// as an argument asks for help (ShowHelp is then set); the arguments after
// it are not looked at.
bool ReadCommandLine(const std::vector<std::string>& args);
// The help screen. Its pointer names the README installed with the program,
// or where that is not there (a program run from its build folder, before
// an install) the README beside the program.
void WriteHelpScreen(const std::string& program_path);
// The overrides: installer mode and summary mode turn sections off.
void ApplyOptionOverrides();

}  // namespace veq
