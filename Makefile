# make demo: set up, build and install the module (not the C++ tests), run the quick-start example.
# make test: set up, build and run every test (each GoogleTest case through CTest, in parallel,
# then pytest).
VENV := .venv
PY := $(VENV)/bin/python
JOBS := $(shell nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR := $(CURDIR)
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

.PHONY: demo test module install bootstrap cpp-test py-test bench format format-check

demo: module
	$(PY) examples/quickstart.py

test: install cpp-test py-test

bootstrap:
	@scripts/bootstrap

# One CMake build serves both the installed module and the C++ tests; the build directory
# persists so that rebuilds are incremental. Both targets configure it alike, so switching
# between them does not reconfigure; `module` builds only the extension.
PIP_BUILD = $(PY) -m pip install -q --disable-pip-version-check --no-build-isolation \
	  -C cmake.define.TESSARYN_TESTS=ON
BUILD_NOTICE = @echo "Building _tessaryn into $(VENV); the first build takes a minute or two."

module: bootstrap
	$(BUILD_NOTICE)
	@$(PIP_BUILD) -C build.targets=_tessaryn .

install: bootstrap
	$(BUILD_NOTICE)
	@$(PIP_BUILD) .

cpp-test:
	ctest --test-dir build/py --output-on-failure --parallel $(JOBS)

py-test:
	$(PY) -m pytest -q tests/python

bench: bootstrap
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARYN_BENCH=ON
	cmake --build build/bench

# The C++ sources follow .clang-format; the formatter is pinned in .venv so every machine agrees.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format: bootstrap
	$(FORMAT_FILES) | xargs $(VENV)/bin/clang-format -i

format-check: bootstrap
	$(FORMAT_FILES) | xargs $(VENV)/bin/clang-format --dry-run --Werror
