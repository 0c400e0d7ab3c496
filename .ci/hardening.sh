#!/usr/bin/env bash
# Hardening checks of the native build, run by .ci/run (and by hand: bash .ci/hardening.sh).
#
#   1. the whole native test suite under AddressSanitizer + UndefinedBehaviorSanitizer (preset asan);
#   2. the unit, integration and card test programs under ThreadSanitizer (preset tsan): every test that
#      runs several threads or processes, wherever it lives, and the rest, which costs little;
#   3. clang-tidy on the library sources (src/, sim/) and on the tools (tools/, with their own check of
#      function size, tools/.clang-tidy), failing on any warning;
#   4. each libFuzzer target for a bounded time (preset fuzz), failing on any crash, sanitizer
#      report, leak, hang (-timeout) or excess memory, and the configuration's parser also when its
#      run never met the text's depth and length limits.
#
# Any sanitizer report ends the process that made it with a non-zero status, which fails the step
# and the script. Build directories are build-{asan,tsan,fuzz} in the source tree; one configured from
# another source tree is built afresh. Needs clang (with its fuzzer and sanitizer runtimes),
# clang-tidy, gcc, cmake, ninja and GoogleTest's sources; installs what is missing with apt-get
# when run as root. Time: about 15 minutes on 2 cores, most of it the three builds and the fuzzers.
#
# Environment: VEXA_FUZZ_SECONDS (default 60) per fuzzer, of which VexaRaw2Range's (a few
# branches, saturated within seconds) takes half and the lookup-file parser's (slow inputs: each
# load publishes a whole table set) half again as much; VEXA_HARDENING_STEPS (default
# "asan tsan tidy fuzz") to run a subset; VEXA_HARDENING_BUILD_ROOT (default: the source tree) for the
# build directories.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${VEXA_FUZZ_SECONDS:-60}
steps=${VEXA_HARDENING_STEPS:-asan tsan tidy fuzz}
root=${VEXA_HARDENING_BUILD_ROOT:-$src}
mkdir -p "$root"

log() { printf '== hardening: %s\n' "$*"; }
fail() {
    printf '== hardening: FAILED: %s\n' "$*" >&2
    exit 1
}
want() { [[ " $steps " == *" $1 "* ]]; }

# --- Tools ------------------------------------------------------------------------------------
libfuzzer_works() {
    local dir
    dir=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$dir/t.cpp"
    local ok=1
    if clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1; then ok=0; fi
    rm -rf "$dir"
    return $ok
}

ensure_tools() {
    local need=()
    command -v cmake >/dev/null || need+=(cmake)
    command -v ninja >/dev/null || need+=(ninja-build)
    command -v g++ >/dev/null || need+=(g++)
    [[ -d /usr/src/googletest ]] || need+=(googletest)
    command -v clang++ >/dev/null || need+=(clang)
    if want fuzz && ! { command -v clang++ >/dev/null && libfuzzer_works; }; then need+=(libclang-rt-14-dev); fi
    if want tidy; then
        command -v clang-tidy >/dev/null || need+=(clang-tidy)
        command -v run-clang-tidy >/dev/null || command -v run-clang-tidy-14 >/dev/null || need+=(clang-tidy)
    fi
    ((${#need[@]} == 0)) && return 0
    log "installing ${need[*]}"
    [[ $(id -u) == 0 ]] || fail "missing ${need[*]}; install them (apt-get install ${need[*]})"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq </dev/null >/dev/null
    apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null >/dev/null
    if want fuzz; then libfuzzer_works || fail "clang cannot link a libFuzzer target"; fi
}

# --- Builds -----------------------------------------------------------------------------------
# Configures a preset into its directory, afresh when the directory belongs to another tree.
configure() {
    local preset=$1 dir=$root/build-$1
    if [[ -f $dir/CMakeCache.txt ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    cmake -S "$src" --preset "$preset" -B "$dir" >"$root/hardening-configure-$preset.log" 2>&1 ||
        { cat "$root/hardening-configure-$preset.log"; fail "configure $preset"; }
}

build() {
    local preset=$1
    shift
    log "build $preset"
    configure "$preset"
    cmake --build "$root/build-$preset" -j "$jobs" "$@" || fail "build $preset"
}

# --- 1. AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite ------------------------
run_asan() {
    build asan
    log "test suite under AddressSanitizer + UndefinedBehaviorSanitizer"
    # The sanitizers' options come with every test of the build (its test environment). A case
    # that fails is run once more, its first failure kept in the log, so that a race the load of
    # every test at once brings out is seen without ending the run; a case that fails twice
    # fails it. (The one such race seen, a lookup load giving up on the virtual clock, is mended:
    # the load's wait for conversions is in real time.)
    ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -j "$jobs" --repeat until-pass:2 ||
        fail "test suite under asan"
}

# --- 2. ThreadSanitizer: the test programs --------------------------------------------------
run_tsan() {
    build tsan
    log "unit, integration and card tests under ThreadSanitizer"
    local t
    for t in "$root"/build-tsan/tests/vexa_unit_tests "$root"/build-tsan/tests/vexa_integration_tests \
        "$root"/build-tsan/tests/card/vexa_card_tests; do
        [[ -x $t ]] || fail "$t was not built"
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$t" --gtest_brief=1 </dev/null >"$t.tsan.log" 2>&1 || {
            tail -80 "$t.tsan.log"
            fail "$(basename "$t") under tsan"
        }
        tail -3 "$t.tsan.log"
    done
}

# --- 3. clang-tidy on the library sources and the tools ----------------------------------------
run_tidy() {
    [[ -f $root/build-asan/compile_commands.json ]] || configure asan
    log "clang-tidy on src/, sim/ and tools/"
    local runner
    runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
    local out=$root/hardening-clang-tidy.log status=0
    "$runner" -quiet -p "$root/build-asan" -j "$jobs" "^$src/(src|sim|tools)/" >"$out" 2>&1 || status=$?
    if ((status != 0)) || grep -qE '(warning|error): ' "$out"; then
        sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E -A3 '(warning|error): ' | head -200
        fail "clang-tidy reported warnings"
    fi
    log "clang-tidy: no warnings"
}

# --- 4. Fuzzers -------------------------------------------------------------------------------
run_fuzz() {
    build fuzz --target vexa_fuzzers
    local dir=$root/build-fuzz/fuzz target name work stats
    for target in "$dir"/fuzz_*; do
        [[ -x $target && ! -d $target ]] || continue
        name=$(basename "$target")
        work=$dir/run/$name
        rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
        # The seed corpus stays as committed; new inputs go to the working copy.
        [[ -d $src/fuzz/corpus/$name ]] && cp -r "$src/fuzz/corpus/$name/." "$work/corpus/"
        local seconds=$fuzz_seconds extra=()
        case $name in
        fuzz_raw2range) seconds=$((fuzz_seconds / 2)) ;;
        fuzz_lookup_file) seconds=$((fuzz_seconds * 3 / 2)) ;;
        # Inputs up to past the configuration's 1 MiB (libFuzzer's own cap is 1 MiB exactly).
        fuzz_sim_config) extra=(-max_len=1049600) ;;
        esac
        log "fuzz $name for ${seconds}s"
        (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$target" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
            -detect_leaks=1 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" \
            </dev/null >"$work/log" 2>&1) || {
            tail -60 "$work/log"
            fail "fuzzer $name found a fault (artifacts in $work/artifacts)"
        }
        stats=$(grep -E 'stat::number_of_executed_units' "$work/log" | awk '{print $2}')
        log "fuzz $name: ${stats:-?} executions, corpus $(find "$work/corpus" -type f | wc -l) inputs, no fault"
        # The configuration's parser: the run must have met both of the text's limits.
        if [[ $name == fuzz_sim_config ]]; then
            local limits=$work/sim_config_limits.txt depth length
            depth=$(awk '$1 == "depth" {print $2}' "$limits" 2>/dev/null)
            length=$(awk '$1 == "length" {print $2}' "$limits" 2>/dev/null)
            ((${depth:-0} > 0 && ${length:-0} > 0)) ||
                fail "fuzzer $name did not reach both limits (depth ${depth:-?}, length ${length:-?} refusals)"
            log "fuzz $name: ${depth} refusals for depth, ${length} for length"
        fi
    done
}

cd "$src"
ensure_tools
want asan && run_asan
want tsan && run_tsan
want tidy && run_tidy
want fuzz && run_fuzz
log "all hardening checks passed"
