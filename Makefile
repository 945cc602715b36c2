# Front door: make run, make web, make test, make build, make fuzz, make install, make package,
# make bench.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
INSTALL_BUILD ?= build-install
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=
# make test builds the tests and benchmarks into the same folder as make build.
WITH_TESTS ?= OFF
DEPS ?= build
# Warnings stay warnings in the packager's builds (install, package) unless WERROR=ON.
WERROR ?= OFF

.PHONY: all deps build run web test test-asan fuzz install package bench clean

all: build

deps:
	@./scripts/deps.sh $(DEPS)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
	  -DQV_TESTS=$(WITH_TESTS) -DQV_BENCHMARKS=$(WITH_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@mkdir -p run
	@if [ -f $(BUILD)/QUORVANT.SCN ]; then cp $(BUILD)/QUORVANT.SCN run/QUORVANT.SCN; fi

run: build
	@cd run && QUORVANT_DIR=. ../$(BUILD)/quorvant $(ARGS)

# The browser front end on 127.0.0.1:8080, sharing run/'s screen and settings files.
web: build
	@cd run && QUORVANT_DIR=. ../$(BUILD)/quorvant-web $(ARGS)

test:
	@$(MAKE) --no-print-directory build DEPS="build test" WITH_TESTS=ON
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-asan

test-asan:
	@./scripts/deps.sh build test
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON -DQV_SANITIZE=ON \
	  -DQV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	@./scripts/deps.sh build fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DQV_WERROR=ON -DQV_FUZZ=ON -DQV_TESTS=OFF \
	  -DQV_BENCHMARKS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Built as a packager builds: optimised, warnings reported but not fatal.
install:
	@./scripts/deps.sh build
	@cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCHMARKS=OFF \
	  -DQV_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(INSTALL_BUILD) -j $(JOBS)
	@DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD)

# Debian's compiler and linker flags (hardening included), as a Debian package build has them.
BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package:
	@./scripts/deps.sh build package
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCHMARKS=OFF \
	  -DQV_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB >/dev/null
	@ls $(PACKAGE_BUILD)/*.deb

bench:
	@$(MAKE) --no-print-directory build DEPS="build test bench" WITH_TESTS=ON
	@/usr/bin/python3 bench/run_benchmarks.py $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(INSTALL_BUILD)
