# Two commands do all set-up on a fresh machine:
#   make test   build, install into .venv and run the test suite
#   make demo   build, install into .venv and compute a rule
VENV   := .venv
PY     := $(VENV)/bin/python

CPPBUILD := build/cpp

.PHONY: test cpp-test demo bench install clean

$(PY):
	tools/make_venv.sh $(VENV)

install: $(PY)
	$(PY) -m pip install -q ".[test]"

test: install cpp-test
	$(PY) tools/gen_tables.py --check
	$(PY) -m pytest

# The C++ drivers: every instruction-set kernel against the per-node definition.
cpp-test: install
	$(VENV)/bin/cmake -S . -B $(CPPBUILD) -DKAVREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(VENV)/bin/cmake --build $(CPPBUILD) -j2
	OMP_NUM_THREADS=1 $(CPPBUILD)/kernel_identity
	OMP_NUM_THREADS=2 $(CPPBUILD)/kernel_identity

demo: install
	$(PY) -c "import _kavrel; print(_kavrel.QuadPair(0.5, 1.25))"

clean:
	rm -rf build $(VENV)
