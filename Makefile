# make run:  installs what is missing, builds, generates the database and
#            reports this machine.
# make test: the same set-up, then every test.
# make fuzz: the fuzz targets (tests/fuzz) built with clang and libFuzzer in
#            their own folder, each run for ten million executions, or for
#            FUZZ_SECONDS seconds when that is set.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

# Debian packages the build needs; those the tests run (lspci, biosdecode,
# tmux); those of the guest machines that make test-machine boots; the
# compiler and libFuzzer runtime that make fuzz builds with.
PACKAGES         = g++ cmake make libgtest-dev pci.ids python3
TEST_PACKAGES    = pciutils dmidecode tmux
MACHINE_PACKAGES = qemu-system-x86 seabios busybox-static cpio dmidecode pciutils xz-utils
BENCH_PACKAGES   = valgrind pciutils
FUZZ_PACKAGES    = clang libclang-rt-14-dev

.PHONY: all deps test-deps machine-deps fuzz-deps build run test test-sanitize test-machine fuzz bench install clean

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

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/veq

test-deps:
	$(call ensure_packages,$(TEST_PACKAGES),optional)

test: build test-deps
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps test-deps
	cmake -S . -B $(ASAN_BUILD) -DVEQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

fuzz-deps: deps
	$(call ensure_packages,$(FUZZ_PACKAGES))

fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -DVEQ_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	tests/fuzz/run.sh $(FUZZ_BUILD)

test-machine: build machine-deps
	tests/machine/run.sh $(BUILD)

bench: build
	$(call ensure_packages,$(BENCH_PACKAGES))
	bench/run.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
