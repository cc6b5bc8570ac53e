// GRAVADOR_NO_COVERAGE marks an inner loop of the audio processing (once a sample or a filter tap, with
// no branch that depends on how the input is made) that a fuzzer's coverage leaves out: tracing its
// compares would cost more than the loop and tell the fuzzer nothing. In such a build it is also kept
// out of line, since inlined into a caller it would be traced as the caller's. The address and
// undefined-behaviour sanitizers still check it. Elsewhere it is nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define GRAVADOR_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))
#endif
#endif
#ifndef GRAVADOR_NO_COVERAGE
#define GRAVADOR_NO_COVERAGE
#endif
