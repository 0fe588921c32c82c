# Two commands do all set-up on a fresh machine:
#   make demo   build, install into .venv and compute rules (the main job)
#   make test   build, install into .venv and run every test
VENV     := .venv
PY       := $(VENV)/bin/python
CMAKE    := $(VENV)/bin/cmake
CPPBUILD := build/cpp

.PHONY: demo test install cpp-build cpp-test cpp-example sanitize bench clean

$(PY):
	tools/make_venv.sh $(VENV)

install: $(PY)
	$(PY) -m pip install -q ".[test]"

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

# The C++ package as a user meets it: installed, with the example built against it.
cpp-example: cpp-build
	$(CMAKE) --install $(CPPBUILD) --prefix build/prefix >/dev/null
	$(CMAKE) -S examples -B build/example -DCMAKE_PREFIX_PATH=$(CURDIR)/build/prefix >/dev/null
	$(CMAKE) --build build/example
	build/example/gauss_legendre_example | tee build/example/output.txt
	grep -q "GLPair(1000, 1): theta = 0.0024036236457719291" build/example/output.txt

# Speed against SciPy and NumPy and against this machine's floor, quad against
# scipy.integrate.quad, and the command line's throughput and memory (prints tables).
bench: cpp-build
	$(PY) -m pip install -q ".[bench]"
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_rules.py --core $(CPPBUILD)/bench_core
	$(PY) benchmarks/peak_memory.py
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_quad.py --worst-case
	$(CPPBUILD)/bench_limits
	$(PY) benchmarks/bench_exact_sum.py
	OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$$(nproc)} $(PY) benchmarks/bench_stream.py
	$(PY) benchmarks/signal_reaction.py
	$(PY) benchmarks/bench_cli.py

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

clean:
	rm -rf build $(VENV)
