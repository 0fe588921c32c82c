# Two commands do all set-up on a fresh machine:
#   make demo   build, install into .venv and compute rules (the main job)
#   make test   build, install into .venv and run every test
VENV     := .venv
PY       := $(VENV)/bin/python
CMAKE    := $(VENV)/bin/cmake
CPPBUILD := build/cpp
MAKEFLAGS += --no-print-directory

.PHONY: demo test install cpp-build cpp-test cpp-example sanitize bench docs figures dist test-dist \
        test-wheel test-sdist clean

$(PY):
	tools/make_venv.sh $(VENV)

# The package is rebuilt only when a file it is built from has changed, so a
# second `make demo` starts at once.
SOURCES := pyproject.toml CMakeLists.txt \
           $(shell find core include python cmake -name __pycache__ -prune -o -type f -print)
install: $(VENV)/.installed
$(VENV)/.installed: $(SOURCES) | $(PY)
	$(PY) -m pip install -q ".[test]"
	touch $@

# Tools for the documentation, the figures and the distributions, from the
# dependency groups of pyproject.toml (installed without rebuilding the package).
$(VENV)/.group-%: pyproject.toml | $(PY)
	$(PY) -m pip install -q --group $*
	touch $@

demo: install
	$(VENV)/bin/kavrel 5
	$(VENV)/bin/kavrel 10000000 --time --format npy -o /dev/null

test: install cpp-test cpp-example sanitize
	$(PY) tools/gen_tables.py --check
	$(PY) -m pytest

cpp-build: install
	$(CMAKE) -S . -B $(CPPBUILD) -DKAVREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(CMAKE) --build $(CPPBUILD) -j2

# Every instruction-set kernel against the per-node definition, at 1, 2 and 3 threads.
cpp-test: cpp-build
	OMP_NUM_THREADS=1 $(CPPBUILD)/kernel_identity
	OMP_NUM_THREADS=2 $(CPPBUILD)/kernel_identity
	OMP_NUM_THREADS=3 $(CPPBUILD)/kernel_identity

# The C++ package as a user meets it: installed, with the example built against
# it through CMake and through pkg-config; it carries the version of
# pyproject.toml, and refuses a request for a later one.
cpp-example: cpp-build
	$(CMAKE) --install $(CPPBUILD) --prefix build/prefix >/dev/null
	$(CMAKE) -S examples -B build/example -DCMAKE_PREFIX_PATH=$(CURDIR)/build/prefix >/dev/null
	$(CMAKE) --build build/example
	build/example/gauss_legendre_example | tee build/example/output.txt
	grep -q "GLPair(1000, 1): theta = 0.0024036236457719291" build/example/output.txt
	grep -q "with 10^6 nodes: $$($(PY) -c 'import numpy, kavrel; print(repr(kavrel.integrate(numpy.cos, -1, 1, 10**6)))') " \
	    build/example/output.txt  # the exact sum of C++ has the bits of Python's
	export PKG_CONFIG_PATH=$$(dirname $$(find $(CURDIR)/build/prefix -name kavrel.pc)) && \
	  c++ -std=c++17 -O2 examples/gauss_legendre_example.cpp $$(pkg-config --cflags --libs kavrel) \
	      -o build/example/example_pkg_config
	build/example/example_pkg_config | cmp - build/example/output.txt
	$(CMAKE) -S tests/cmake -B build/find-version -DCMAKE_PREFIX_PATH=$(CURDIR)/build/prefix \
	    -DREQUESTED=0.1 | grep -qx -- "-- kavrel $$($(PY) -c 'import kavrel; print(kavrel.__version__)')"
	! $(CMAKE) -S tests/cmake -B build/find-version -DCMAKE_PREFIX_PATH=$(CURDIR)/build/prefix \
	    -DREQUESTED=9 >build/find-version/refused.txt 2>&1
	grep -q 'version found is not compatible with the version requested' build/find-version/refused.txt

# Speed against SciPy and NumPy and against this machine's floor (warm, fresh
# 10^9, slices and the accuracy of mapped nodes at the ends), quad against
# scipy.integrate.quad, and the command line's throughput and memory (prints tables).
bench: cpp-build
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_rules.py --core $(CPPBUILD)/bench_core
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_floor.py --floor $(CPPBUILD)/libkavrel_floor.so
	$(PY) benchmarks/peak_memory.py
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_quad.py --worst-case
	$(CPPBUILD)/bench_limits
	$(PY) benchmarks/bench_exact_sum.py
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_stream.py
	$(PY) benchmarks/signal_reaction.py
	$(PY) benchmarks/bench_cli.py

# The documentation in docs/_build/html, warnings being errors; then every
# example of the guide and of the package's docstrings runs as a doctest.
docs: install $(VENV)/.group-docs
	$(PY) -m sphinx -W --keep-going -q -b html docs docs/_build/html
	$(PY) -m pytest -q -p no:cacheprovider --doctest-glob="*.rst" docs --ignore=docs/_build
	$(PY) -m pytest -q -p no:cacheprovider --doctest-modules --pyargs kavrel --ignore-glob="*/__main__.py"

# The figures of speed and accuracy in docs/_static, shown by the README and the
# documentation (a few minutes; run it on a quiet machine and commit the PNGs).
# OMP_NUM_THREADS=1 compares one core against one core, OpenBLAS's included.
figures: cpp-build $(VENV)/.group-figures
	threads=$${OMP_NUM_THREADS:-$$(nproc)} && OMP_NUM_THREADS=$$threads OPENBLAS_NUM_THREADS=$$threads \
	    $(PY) benchmarks/figures.py --core $(CPPBUILD)/bench_core

# The core under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer,
# driven over its whole domain and past it at 1 and 2 threads.  Any report ends
# the driver with a non-zero status, and so fails the build.
SANBUILD    := build/sanitize
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize: install
	$(CMAKE) -S . -B $(SANBUILD) -DKAVREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    "-DKAVREL_SANITIZE=address;undefined" >/dev/null
	$(CMAKE) --build $(SANBUILD) -j2 --target sanitize_driver
	OMP_NUM_THREADS=1 $(SANITIZE_ENV) $(SANBUILD)/sanitize_driver
	OMP_NUM_THREADS=2 $(SANITIZE_ENV) $(SANBUILD)/sanitize_driver

# Distributions: the sdist, and the wheel repaired into a manylinux wheel with
# GNU OpenMP vendored; only these two land in dist/.  The wheel is built from
# the source tree; test-dist builds the sdist on its own.
dist: $(VENV)/.group-dist
	rm -rf dist build/wheel
	$(PY) -m build -q --sdist --outdir dist .
	$(PY) -m build -q --wheel --outdir build/wheel .
	PATH="$(CURDIR)/$(VENV)/bin:$$PATH" $(PY) -m auditwheel repair --wheel-dir dist build/wheel/*.whl \
	    >build/wheel/repair.txt 2>&1 || { cat build/wheel/repair.txt; exit 1; }
	$(PY) -m auditwheel show dist/*.whl | tee build/wheel/show.txt
	grep -q '"manylinux_[0-9]*_[0-9]*_x86_64"' build/wheel/show.txt
	! grep -q 'libgomp\.so' build/wheel/show.txt  # only the vendored copy, libgomp-<hash>.so
	$(PY) -m zipfile -l dist/*.whl >build/wheel/contents.txt  # (grep -q would close the pipe early)
	grep -q '^kavrel\.libs/libgomp-' build/wheel/contents.txt
	$(PY) -m twine check --strict dist/*

# The repaired wheel in a fresh environment, with the test suite run from a
# folder outside the source tree; and the sdist built and installed in another
# fresh environment, and checked.  `make -j2 test-dist` runs the two side by side.
PYTHON313 = $(shell tools/find_python.sh)
test-dist: test-wheel test-sdist

test-wheel: dist
	rm -rf build/venv-wheel
	$(PYTHON313) -m venv build/venv-wheel
	build/venv-wheel/bin/python -m pip install -q "$$(ls dist/*.whl)[test]"
	outside=$$(mktemp -d) && cp -r tests pyproject.toml tools/check_install.py "$$outside" && \
	  cd "$$outside" && $(CURDIR)/build/venv-wheel/bin/python -I check_install.py && \
	  $(CURDIR)/build/venv-wheel/bin/python -m pytest -q -p no:cacheprovider; \
	  status=$$?; rm -rf "$$outside"; exit $$status

test-sdist: dist
	rm -rf build/venv-sdist
	$(PYTHON313) -m venv build/venv-sdist
	build/venv-sdist/bin/python -m pip install -q dist/*.tar.gz
	cd /tmp && $(CURDIR)/build/venv-sdist/bin/python -I $(CURDIR)/tools/check_install.py
	build/venv-sdist/bin/kavrel 3

clean:
	rm -rf build dist $(VENV)
