# make run:  installs what is missing, builds, generates the database and
#            reports this machine.
# make test: the same set-up, then every test.
# make fuzz: the fuzz targets (tests/fuzz) built with clang and libFuzzer in
#            their own folder, each run for ten million executions (or as
#            many as tests/fuzz/targets.txt gives it), or for FUZZ_SECONDS
#            seconds when that is set.
# make deb:  the Debian package veq, in $(DEB_BUILD)/ (make test-deb checks
#            it: lintian, then installed, triggered and purged on this system,
#            then its autopkgtest on this system).

BUILD      ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD  ?= build-deb
FUZZ_BUILD ?= build-fuzz
# The ACPICA sources extracted from the kernel tarball once for the builds
# above (each copies them from here); empty: each build extracts its own.
ACPICA_CACHE ?= build-acpica
ACPICA_CACHE_OPTION = -DVEQ_ACPICA_CACHE=$(abspath $(ACPICA_CACHE))
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

# Debian packages the build needs (libncurses-dev: libtinfo's headers and
# link libraries; linux-source-6.1: the kernel source tarball ACPICA is
# compiled from, unpacked with xz and mended with patch; libseccomp-dev: the
# system call filter of the process that evaluates the ACPI tables); those
# the tests run (lspci, biosdecode, tmux, strace, the locales' sources that
# localedef generates a test locale from); those of the guest machines that
# make test-machine boots (strace kills runs there; OVMF the UEFI firmware
# the ACPI routing is checked on); those the benchmark measures with
# (callgrind, strace; gcc builds its timer, its replays and the static
# hello-world it compares with) and against (lspci); the compiler and
# libFuzzer runtime that make fuzz builds with.
PACKAGES         = g++ cmake make libgtest-dev libx86emu-dev libncurses-dev pci.ids python3 linux-source-6.1 xz-utils patch libseccomp-dev
TEST_PACKAGES    = pciutils dmidecode tmux strace locales
MACHINE_PACKAGES = qemu-system-x86 seabios ovmf busybox-static cpio dmidecode pciutils strace xz-utils
BENCH_PACKAGES   = valgrind strace pciutils gcc libc6-dev
FUZZ_PACKAGES    = clang libclang-rt-14-dev
# Those the Debian package is built with (beyond PACKAGES, which hold the
# rest of its build dependencies) and those its test checks it with
# (lintian; hardening-check is in devscripts; autopkgtest runs debian/tests).
DEB_PACKAGES      = build-essential debhelper dpkg-dev
DEB_TEST_PACKAGES = lintian devscripts autopkgtest

.PHONY: all deps test-deps machine-deps fuzz-deps build run test test-sanitize test-machine fuzz bench install deb test-deb test-deb-as-root clean

all: build

# $(1): the packages; $(2): "optional" when going on without them is
# possible (the tests that need them are then reported as skipped).
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -ne 0 ]; then \
	    echo "veq: missing Debian packages:$$missing (install them as root: apt-get install$$missing)"; \
	    if [ "$(2)" = optional ]; then echo "veq: the tests that need them are skipped"; exit 0; fi; exit 1; \
	  fi; \
	  echo "Installing$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null || exit 1; \
	fi
endef

deps:
	$(call ensure_packages,$(PACKAGES))

machine-deps: deps
	$(call ensure_packages,$(MACHINE_PACKAGES))

# libx86emu's source is fetched once (tools/x86emu_source.sh) and compiled
# in, so that the programs are linked statically and start without the
# dynamic loader; where it cannot be had (no network, no apt), the build
# links the system's shared library and says so.
build: deps
	@mkdir -p $(BUILD); \
	if source=$$(tools/x86emu_source.sh $(BUILD) 2>$(BUILD)/x86emu-fetch.log); then \
	  cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(ACPICA_CACHE_OPTION) -DVEQ_X86EMU_SOURCE="$$source" >/dev/null; \
	else \
	  echo "veq: libx86emu's source could not be fetched ($(BUILD)/x86emu-fetch.log): the programs link the shared libx86emu and C library"; \
	  cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(ACPICA_CACHE_OPTION) -DVEQ_X86EMU_SOURCE= >/dev/null; \
	fi
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/veq

test-deps:
	$(call ensure_packages,$(TEST_PACKAGES),optional)

# The tests, then those skipped with their reasons (a tool missing, not root).
test: build test-deps
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --output-junit ctest-results.xml || status=$$?; \
	  python3 tests/skip_reasons.py $(BUILD)/ctest-results.xml; exit $$status

test-sanitize: deps test-deps
	cmake -S . -B $(ASAN_BUILD) -DVEQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(ACPICA_CACHE_OPTION) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@status=0; ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --output-junit ctest-results.xml || status=$$?; \
	  python3 tests/skip_reasons.py $(ASAN_BUILD)/ctest-results.xml; exit $$status

fuzz-deps: deps
	$(call ensure_packages,$(FUZZ_PACKAGES))

# libx86emu is compiled from its Debian source package, fetched once into
# $(FUZZ_BUILD)/x86emu through an apt configuration of its own.
fuzz: fuzz-deps
	source=$$(tools/x86emu_source.sh $(FUZZ_BUILD)) && \
	cmake -S . -B $(FUZZ_BUILD) -DVEQ_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	      -DVEQ_X86EMU_SOURCE="$$source" -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ACPICA_CACHE_OPTION) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	tests/fuzz/run.sh $(FUZZ_BUILD)

test-machine: build machine-deps
	tests/machine/run.sh $(BUILD)

bench: build
	$(call ensure_packages,$(BENCH_PACKAGES))
	bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

# The package is built in a copy of the tree, so that neither the build's
# files nor dpkg-buildpackage's output (written beside the tree) land in
# the checkout: $(DEB_BUILD)/veq_VERSION_ARCH.deb, with the source package
# beside it for lintian.
deb: deps
	$(call ensure_packages,$(DEB_PACKAGES))
	rm -rf $(DEB_BUILD)
	mkdir -p $(DEB_BUILD)/veq
	find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .git -exec cp -a -t $(DEB_BUILD)/veq {} +
	rm -rf $(DEB_BUILD)/veq/tests/machine/work
	find $(DEB_BUILD)/veq -name __pycache__ -type d -prune -exec rm -rf {} +
	cd $(DEB_BUILD) && dpkg-source --build veq
	cd $(DEB_BUILD)/veq && dpkg-buildpackage -us -uc -b -j$(JOBS)

# Installs and purges the package on this system: as root only (an
# ordinary user is told so, and the test is skipped).
test-deb:
	@if [ "$$(id -u)" -ne 0 ]; then \
	  echo "veq: make test-deb installs and purges the package veq on this system: run it as root (skipped)"; \
	else \
	  $(MAKE) --no-print-directory test-deb-as-root; \
	fi

test-deb-as-root: deb
	$(call ensure_packages,$(DEB_TEST_PACKAGES))
	tests/deb/run.sh $(DEB_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) $(FUZZ_BUILD) $(ACPICA_CACHE)
