// Helpers for the interface's rows: a row's arguments are written as (Type, Name) pairs, and a side that
// reads the rows maps each pair to what it needs (a parameter, a type, a name), comma-separated.
#pragma once

#define QUORVEL_COUNT(...) QUORVEL_COUNT_(__VA_OPT__(__VA_ARGS__, ) 4, 3, 2, 1, 0)
#define QUORVEL_COUNT_(a, b, c, d, n, ...) n
#define QUORVEL_CAT(a, b) QUORVEL_CAT_(a, b)
#define QUORVEL_CAT_(a, b) a##b

// QUORVEL_MAP(F, (T1, N1), (T2, N2)) is F(T1, N1), F(T2, N2); up to four pairs.
#define QUORVEL_MAP(f, ...) \
  QUORVEL_CAT(QUORVEL_MAP_, QUORVEL_COUNT(__VA_ARGS__))(f __VA_OPT__(, ) __VA_ARGS__)
#define QUORVEL_MAP_0(f)
#define QUORVEL_MAP_1(f, a) f a
#define QUORVEL_MAP_2(f, a, b) f a, f b
#define QUORVEL_MAP_3(f, a, b, c) f a, f b, f c
#define QUORVEL_MAP_4(f, a, b, c, d) f a, f b, f c, f d

// The parts of a pair.
#define QUORVEL_TYPE_OF(type, name) ::quorvel::iface::Type::type
#define QUORVEL_NAME_OF(type, name) name
