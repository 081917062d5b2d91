# make demo: set up, build and install the module (not the C++ tests), run the quick-start example.
# make test: set up, build and run every test (each GoogleTest case through CTest, in parallel,
# then pytest).
# make sanitize: both suites, a short crash test and a short fuzz pass on a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; make sanitize-py all but the C++ suite (CI).
# make crash-test: KILLS (100) SIGKILLs of a child writing to one database file, seeded by SEED,
# each followed by the checks of tests/crash/crash_test.py and the consistency checker.
# make bench: every benchmark built (Release) into build/bench, then the benchmark suite run at
# SCALE (0.1 for a quick run), each workload RUNS times (medians): its table is printed and written to build/bench/suite.json.
# make fuzz: seeded random and mutated queries through the module in worker processes.
# make differential: each rewrite against its plain form, seeded by SEED (COUNT, SIZE).
VENV := .venv
PY := $(VENV)/bin/python
# JOBS: how many compile jobs and test processes run at once; one per core unless
# CMAKE_BUILD_PARALLEL_LEVEL is set. Every build below reaches Ninja through cmake --build,
# which takes its parallelism from CMAKE_BUILD_PARALLEL_LEVEL.
JOBS ?= $(or $(CMAKE_BUILD_PARALLEL_LEVEL),$(shell nproc 2>/dev/null || echo 2))
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CCACHE_BASEDIR := $(CURDIR)
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

.PHONY: demo test module install bootstrap cpp-test py-test crash-test sanitize sanitize-py fuzz differential bench format format-check

demo: module
	$(PY) examples/quickstart.py

test: install cpp-test py-test

bootstrap:
	@scripts/bootstrap

# One CMake build serves both the installed module and the C++ tests; the build directory
# persists so that rebuilds are incremental. Both targets configure it alike, so switching
# between them does not reconfigure; `module` builds only the extension.
# scripts/build-module prints one line per build step and keeps pip's whole output in
# build/module-build.log. A first build compiles for 40 to 50 processor-minutes (the module alone
# for 20 to 25) on a busy 8-core machine (README), JOBS jobs at a time;
# ccache and the kept build directory make later builds take seconds.
PIP_BUILD = scripts/build-module -C cmake.define.TESSARYN_TESTS=ON

module: bootstrap
	@echo "Building _tessaryn into $(VENV), $(JOBS) jobs at a time; a first build compiles for 20 to 25 processor-minutes on a busy machine, less on an idle one."
	@$(PIP_BUILD) -C build.targets=_tessaryn

install: bootstrap
	@echo "Building _tessaryn and the C++ tests, $(JOBS) jobs at a time; a first build compiles for 40 to 50 processor-minutes on a busy machine, less on an idle one."
	@$(PIP_BUILD)

cpp-test:
	ctest --test-dir build/py --output-on-failure --parallel $(JOBS)

py-test:
	$(PY) -m pytest -q tests/python

# The checker (tessaryn_check) is built with the tests, into the same build directory.
KILLS ?= 100
SEED ?= 1
crash-test: install
	$(PY) tests/crash/crash_test.py --kills $(KILLS) --seed $(SEED) --checker build/py/tessaryn_check

# make sanitize: the module and the C++ tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own directory (the module in .venv is left alone), then
# both suites, a short crash test with the sanitized checker and a short fuzz pass (its time bound
# widened for the slower build). Any finding ends the run. The interpreter is not instrumented,
# so the runtime is preloaded for it, Python allocates through malloc where ASan sees it, and leak
# detection is off (the interpreter keeps memory until exit by design).
SAN_DIR := build/sanitize
SAN_KILLS ?= 10
SAN_FUZZ_COUNT ?= 2000
SAN_ASAN := halt_on_error=1:detect_stack_use_after_return=0
SAN_UBSAN := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
SAN_PRELOAD = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)
SAN_PY = ASAN_OPTIONS=$(SAN_ASAN):detect_leaks=0 $(SAN_UBSAN) LD_PRELOAD="$(SAN_PRELOAD)" \
	PYTHONMALLOC=malloc PYTHONPATH=$(CURDIR)/$(SAN_DIR) $(PY)
define SAN_CONFIGURE
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DTESSARYN_SANITIZE=ON -DTESSARYN_TESTS=ON -DTESSARYN_WERROR=ON \
	  -DPython_EXECUTABLE=$(CURDIR)/$(PY)
endef
define SAN_PY_RUNS
	@$(SAN_PY) -c "import _tessaryn, sys; sys.exit(not _tessaryn.__file__.startswith('$(CURDIR)/$(SAN_DIR)/'))" \
	  || { echo "sanitize: the sanitized module is not the one imported"; exit 1; }
	$(SAN_PY) -m pytest -q -p no:cacheprovider tests/python
	$(SAN_PY) tests/crash/crash_test.py --kills $(SAN_KILLS) --seed $(SEED) \
	  --checker $(SAN_DIR)/tessaryn_check
	$(SAN_PY) tests/fuzz/fuzz.py --seed $(FUZZ_SEED) --count $(SAN_FUZZ_COUNT) --time-bound 20
endef
sanitize: bootstrap
	$(SAN_CONFIGURE)
	cmake --build $(SAN_DIR)
	ASAN_OPTIONS=$(SAN_ASAN) $(SAN_UBSAN) \
	  ctest --test-dir $(SAN_DIR) --output-on-failure --parallel $(JOBS)
	$(SAN_PY_RUNS)

# make sanitize-py: the part of make sanitize that CI affords: only the module and the checker are
# built with the sanitizers (the C++ tests are two thirds of that build), then the Python suite,
# the short crash test and the short fuzz pass.
sanitize-py: bootstrap
	$(SAN_CONFIGURE)
	cmake --build $(SAN_DIR) --target _tessaryn tessaryn_check
	$(SAN_PY_RUNS)

# make fuzz: the inputs of FUZZ_SEED, FUZZ_COUNT of them, each bounded to five seconds, run through
# query and execute on a small graph in a pool of worker processes (tests/fuzz/fuzz.py). Any
# crash, hang, unexpected exception class or unusable handle is a finding and fails the run.
FUZZ_SEED ?= 1
FUZZ_COUNT ?= 20000
fuzz: module
	$(PY) tests/fuzz/fuzz.py --seed $(FUZZ_SEED) --count $(FUZZ_COUNT)

# make differential: every rewrite against its plain form (tests/python/rewrite_differential.py):
# COUNT statements drawn from SEED on small graphs, WORK_COUNT counted on graphs of SIZE and ten
# times SIZE nodes. Each finding is printed with a reproducer; any fails the run.
COUNT ?= 20000
WORK_COUNT ?= 100
SIZE ?= 100
differential: module
	$(PY) tests/python/rewrite_differential.py --seed $(SEED) --count $(COUNT) \
	  --work-count $(WORK_COUNT) --size $(SIZE)

# The suite's graph at SCALE (1: 100,000 persons and 1,000,000 FOLLOWS), drawn from BENCH_SEED.
SCALE ?= 1
BENCH_SEED ?= 42
# Each workload measured RUNS times on the same graph; the table gives the medians.
RUNS ?= 1
bench: bootstrap
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARYN_BENCH=ON
	cmake --build build/bench
	build/bench/bench_suite --scale $(SCALE) --seed $(BENCH_SEED) --runs $(RUNS) --json $(CURDIR)/build/bench/suite.json

# The C++ sources follow .clang-format; the formatter is pinned in .venv so every machine agrees.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format: bootstrap
	$(FORMAT_FILES) | xargs $(VENV)/bin/clang-format -i

format-check: bootstrap
	$(FORMAT_FILES) | xargs $(VENV)/bin/clang-format --dry-run --Werror
