# A developer's shortcuts. Nothing needs make: the two commands are scripts/run and scripts/test.

.PHONY: run test test-asan ci bench format clean

run:
	scripts/run

test:
	scripts/test

test-asan:
	scripts/test --asan

ci:
	.ci/run

bench:
	scripts/test -N >/dev/null
	cmake --build build --target benchmarks
	build/bench/tm_bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan
