# Build, test and benchmark tessavin in .venv (CPython 3.12); build its wheel for other versions.

VENV := .venv
PY := $(VENV)/bin/python
PIP := $(PY) -m pip
LOCK := $(VENV)/.install.lock
HOST_STAMP := $(VENV)/.host-installed
MODULE_STAMP := $(VENV)/.tessavin-installed
MODULE_INPUTS := $(wildcard src/* controller_sources/*.py) tools/cut_sources.py CMakeLists.txt pyproject.toml

# The CPython version of `make wheel` (the module imports only on the version it was built for).
TESSAVIN_PYTHON_VERSION ?= 3.12
DIST := dist

# $(call find_python,X.Y): a shell command printing a CPython X.Y executable, or nothing.
# pyenv's shims on PATH fail unless that version is selected, so each candidate is
# tried by running it.
find_python = for candidate in python$(1) $$(pyenv root 2>/dev/null)/versions/$(1).*/bin/python$(1) \
                  $$HOME/.pyenv/versions/$(1).*/bin/python$(1) /root/.pyenv/versions/$(1).*/bin/python$(1); do \
                  if "$$candidate" -c 'import sys; sys.exit("%d.%d" % sys.version_info[:2] != "$(1)")' 2>/dev/null; then \
                      command -v "$$candidate"; break; \
                  fi; \
              done

PG_ANSWERS := $(PY) -c 'import socket; socket.create_connection(("127.0.0.1", 5432), 2).close()'

.PHONY: venv test test-odoo16 fuzz bench run clean browser proxies wheel api-docs typescript-client lint-odoo

# Several people run make in one tree: installs run one at a time, and the
# inner make decides what is stale only once it holds the lock.
venv:
	@mkdir -p $(VENV)
	@flock $(LOCK) $(MAKE) --no-print-directory $(MODULE_STAMP)

$(PY):
	@python312=$$($(call find_python,3.12)); \
	if [ -z "$$python312" ]; then echo "make: no working CPython 3.12 found" >&2; exit 1; fi; \
	echo "creating $(VENV) with $$python312"; \
	"$$python312" -m venv $(VENV)

$(HOST_STAMP): host/pyproject.toml | $(PY)
	$(PIP) install --quiet -e ./host
	@touch $@

# scikit-build-core and pybind11 live in the venv so that a rebuild reuses the
# persistent build tree under build/ instead of starting afresh.
BUILD_REQUIRES = $(PY) -c 'import tomllib; print(*tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"], sep="\n")'

$(MODULE_STAMP): $(MODULE_INPUTS) $(HOST_STAMP) | $(PY)
	$(BUILD_REQUIRES) > $(VENV)/build-requires.txt
	$(PIP) install --quiet -r $(VENV)/build-requires.txt
	TESSAVIN_PYTHON_VERSION=3.12 $(PIP) install --quiet --no-build-isolation '.[addon,test]'
	@touch $@

# The module as a wheel for CPython $(TESSAVIN_PYTHON_VERSION), in $(DIST)/, built in a
# small environment of that version that keeps the build tools (and so the build tree).
BUILD_VENV := build/venv-$(TESSAVIN_PYTHON_VERSION)
wheel: | $(PY)
	@python=$$($(call find_python,$(TESSAVIN_PYTHON_VERSION))); \
	if [ -z "$$python" ]; then echo "make wheel: no working CPython $(TESSAVIN_PYTHON_VERSION) found" >&2; exit 1; fi; \
	mkdir -p build && $(BUILD_REQUIRES) > build/build-requires.txt && flock build/.wheel.lock sh -c ' \
	    set -e; \
	    [ -x $(BUILD_VENV)/bin/python ] || "$$0" -m venv $(BUILD_VENV); \
	    $(BUILD_VENV)/bin/python -m pip install --quiet -r build/build-requires.txt; \
	    TESSAVIN_PYTHON_VERSION=$(TESSAVIN_PYTHON_VERSION) $(BUILD_VENV)/bin/python -m pip wheel --quiet \
	        --no-build-isolation --no-deps --wheel-dir $(DIST) .' "$$python"
	@ls $(DIST)/tessavin-*-cp$(subst .,,$(TESSAVIN_PYTHON_VERSION))-*.whl

# The suite on SQLite, then on PostgreSQL when a server answers on
# 127.0.0.1:5432, and always under CI.
test: venv browser api-docs typescript-client
	$(PY) -m pytest $(PYTEST_ARGS)
	@if [ "$$CI" = true ] || $(PG_ANSWERS) 2>/dev/null; then \
	    echo "TESSAVIN_TEST_DB=postgresql"; \
	    TESSAVIN_TEST_DB=postgresql $(PY) -m pytest $(PYTEST_ARGS); \
	else \
	    echo "PostgreSQL does not answer on 127.0.0.1:5432: suite ran on SQLite only"; \
	fi

# The whole road on a real Odoo 16 (CPython 3.11, PostgreSQL) with workers behind nginx and HAProxy, and
# its back office in Chromium. Outside CI a machine without what it needs skips it with one line saying
# what is missing; under CI that is a failure. odoo16/environment.py reuses what is unchanged.
test-odoo16: venv browser proxies
	@python311=$$($(call find_python,3.11)); \
	missing=$$($(PY) -m odoo16.environment missing --python "$$python311"); \
	if [ -n "$$missing" ]; then \
	    if [ "$$CI" = true ]; then echo "test-odoo16: $$missing" >&2; exit 1; fi; \
	    echo "test-odoo16 skipped: $$missing"; exit 0; \
	fi; \
	$(MAKE) --no-print-directory wheel TESSAVIN_PYTHON_VERSION=3.11 >/dev/null && \
	$(PY) -m odoo16.environment prepare --python "$$python311" --wheel $$(ls $(DIST)/tessavin-*-cp311-*.whl) && \
	TESSAVIN_ODOO16=.odoo16 $(PY) -m pytest tests/odoo16 $(PYTEST_ARGS)

# Debian's Chromium for the browser tests (with a CJK font for their screenshots),
# installed only when missing; CHROMIUM may name another executable.
BROWSER_PACKAGES := chromium fonts-wqy-zenhei
browser:
	@if [ -x "$$CHROMIUM" ] || command -v chromium >/dev/null 2>&1; then exit 0; fi; \
	if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "installing $(BROWSER_PACKAGES)"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(BROWSER_PACKAGES); \
	else \
	    echo "make browser: no chromium on PATH; the browser tests will be skipped." >&2; \
	    echo "  install it with: sudo apt-get install -y $(BROWSER_PACKAGES)  (or set CHROMIUM=/path/to/chromium)" >&2; \
	fi

# Debian's nginx and HAProxy, which the real-Odoo suite and bench/load.py --host odoo16 put in front
# of Odoo (etc/nginx/, etc/haproxy/), installed when one is missing; each run starts its own, as any user.
PROXY_PACKAGES := nginx haproxy
proxies:
	@missing=; for program in $(PROXY_PACKAGES); do \
	    command -v $$program >/dev/null 2>&1 || [ -x /usr/sbin/$$program ] || missing="$$missing $$program"; \
	done; \
	if [ -z "$$missing" ]; then exit 0; fi; \
	if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	    echo "installing$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	else \
	    echo "make proxies: no$$missing; the real-Odoo suite needs it." >&2; \
	    echo "  install it with: sudo apt-get install -y$$missing" >&2; \
	fi

# OCA's mandatory pylint-odoo checks for 16.0 on the addon (.pylintrc-mandatory), with the
# versions the venv pins: nothing is fetched at run time. The pre-commit hook runs the same.
lint-odoo: venv
	$(PY) -m pylint --rcfile=.pylintrc-mandatory addons/ruvo_api

# The API reference page (Swagger UI's standalone bundle and style), taken from the
# npm registry at make time and never committed; /api/docs says so while it is missing.
SWAGGER_UI_VERSION := 5.36.0
SWAGGER_UI_DIR := addons/ruvo_api/static/lib/swagger-ui
SWAGGER_UI_FILES := swagger-ui-bundle.js swagger-ui.css LICENSE
api-docs: $(SWAGGER_UI_DIR)/.version-$(SWAGGER_UI_VERSION)
$(SWAGGER_UI_DIR)/.version-$(SWAGGER_UI_VERSION):
	@rm -rf $(SWAGGER_UI_DIR) build/swagger-ui && mkdir -p $(SWAGGER_UI_DIR) build/swagger-ui
	cd build/swagger-ui && npm pack --silent swagger-ui-dist@$(SWAGGER_UI_VERSION) >/dev/null && \
	    tar -xzf swagger-ui-dist-$(SWAGGER_UI_VERSION).tgz $(addprefix package/,$(SWAGGER_UI_FILES))
	cp $(addprefix build/swagger-ui/package/,$(SWAGGER_UI_FILES)) $(SWAGGER_UI_DIR)/
	@touch $@

# The TypeScript client: types generated from the API description by openapi-typescript, compiled
# with tsc against the demo page's calls (typescript-client/calls.ts); its tools come from the npm
# registry at the versions of its package-lock.json.
typescript-client:
	cd typescript-client && npm ci --silent --no-audit --no-fund && npm run --silent check

# Schemathesis against the service and its simulators on SQLite, loopback only, bounded
# (fuzz/settings.toml): fails on a server error, a reply the description does not allow,
# or a reply slower than 2 s. Its reports and the server's log go to test-artifacts/fuzz/.
fuzz: venv
	$(PY) -m fuzz

bench: venv
	@for bench in bench/*.py; do echo "== $$bench"; $(PY) $$bench || exit 1; done

# The service with its demo data against the simulators, on 127.0.0.1:$(PORT).
PORT ?= 8069
run: venv api-docs
	$(PY) -m demo.run --port $(PORT)

clean:
	rm -rf build $(MODULE_STAMP) .pytest_cache
	find . -path ./$(VENV) -prune -o -name __pycache__ -type d -exec rm -rf {} +
