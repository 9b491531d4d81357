# make        optimised build of the libraries and programs (build-release/)
# make test   installs what is missing, builds with the sanitizers (build/) and runs every test
JOBS ?= $(shell nproc)

.PHONY: all build test deps clean format

all: build

deps:
	@./tools/install-deps

build: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS)

test: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON
	cmake --build build -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-release
