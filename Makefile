# make demo: set up, build and run the quick-start example.
# make test: set up, build and run every test (GoogleTest through CTest, then pytest).
VENV := .venv
PY := $(VENV)/bin/python
export CCACHE_BASEDIR := $(CURDIR)
export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)

.PHONY: demo test install bootstrap cpp-test py-test bench format format-check

demo: install
	$(PY) examples/quickstart.py

test: install cpp-test py-test

bootstrap:
	@scripts/bootstrap

# One CMake build serves both the installed module and the C++ tests; the build directory
# persists so that rebuilds are incremental.
install: bootstrap
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation \
	  -C cmake.define.TESSARYN_TESTS=ON .

cpp-test:
	ctest --test-dir build/py --output-on-failure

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
