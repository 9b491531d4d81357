# make        optimised build of the libraries and programs (build-release/)
# make check  make test, then make test-plain: what CI runs (.ci/run)
# make test   installs what is missing, checks the layer order (tools/check-layers), builds with
#             the sanitizers (build/) and runs every test:
#             one process per GoogleTest suite, and each program whole in random order
#             (README.md, "Build and test"); prints how long the tests took against the goals
# make test-plain  every test again in a build without sanitizers (build-plain/), whose
#             allocator does not hide reads of uninitialised memory; with valgrind's memcheck
#             over a share of the end-to-end answers test
# make run    installs what is missing, optimised build, lays out the default
#             installation in installation/ unless it exists, and starts qxds -d there
#             (QUARLINDE_SYSTEM_PASSWORD=... make run: the console's "system" password)
# make bench  installs the benchmark peers too (ICU, PostgreSQL), optimised build, runs every
#             benchmark of bench/ and prints their rows as one table
JOBS ?= $(shell nproc)

.PHONY: all build check test test-plain bench deps bench-deps clean format run

all: build

deps:
	@./tools/install-deps

build: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS)

test: deps
	@./tools/check-layers
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
	cmake --build build -j $(JOBS)
	@./tools/run-tests build $(JOBS)

test-plain: deps
	cmake -S . -B build-plain -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=OFF
	cmake --build build-plain -j $(JOBS)
	@./tools/run-tests build-plain $(JOBS)

check: test test-plain

run: build
	./tools/make-installation build-release installation
	@[ -n "$$QUARLINDE_SYSTEM_PASSWORD" ] || echo 'QUARLINDE_SYSTEM_PASSWORD is not set: "system" cannot log in at this console (README.md, "Run").'
	cd installation && QUARLINDEHOME="$(CURDIR)/installation" ./bin/qxds -d -r "$(CURDIR)/installation"

bench-deps:
	@./tools/install-deps --bench

bench: bench-deps build
	@rm -f build-release/bench-rows.tsv
	@for b in build-release/bench/*; do \
	  if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$(basename $$b)"; \
	    QX_BENCH_ROWS=$(CURDIR)/build-release/bench-rows.tsv "$$b" || exit 1; fi; \
	done
	@build-release/bench/support/bench_report build-release/bench-rows.tsv

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-plain build-release
