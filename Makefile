# Two commands do all set-up on a fresh machine:
#   make test   build, install into .venv and run the test suite
#   make demo   build, install into .venv and compute a rule
VENV   := .venv
PY     := $(VENV)/bin/python

.PHONY: test demo bench install clean

$(PY):
	tools/make_venv.sh $(VENV)

install: $(PY)
	$(PY) -m pip install -q ".[test]"

test: install
	$(PY) tools/gen_tables.py --check
	$(PY) -m pytest

demo: install
	$(PY) -c "import _kavrel; print(_kavrel.QuadPair(0.5, 1.25))"

clean:
	rm -rf build $(VENV)
