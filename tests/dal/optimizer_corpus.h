// A seeded corpus of generated class programs for the optimiser's "optimised equals
// plain" tests: locals, parameters and attributes of INTEGER, SMALLINT, VARCHAR, BOOLEAN
// and objects, NULL values, loops, IF on every type, calls by name, on "this" and on
// objects, and returns. The global cg is expected from the initialise file (so that
// the clone has it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace qx::test {

struct Generated {
    std::string declaration;
    std::string main;
    size_t printed;  // values the main text prints
};

inline constexpr const char* kCorpusInitialize = "INTEGER cg = 5;";

// A new seed each run, printed; QX_CORPUS_SEED repeats a failed run's.
inline uint32_t corpus_seed() {
    const char* fixed = std::getenv("QX_CORPUS_SEED");
    const uint32_t seed =
        fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("corpus seed %u\n", seed);
    return seed;
}

// Atoms: parameters a and b, constants, and with locals also s, i and the NULL z.
inline std::string int_expression(std::mt19937& random, int depth, bool locals) {
    static const char* const kAtoms[] = {"a", "b", "3", "7", "-2", "s", "i", "z"};
    static const char* const kOps[] = {" + ", " - ", " * "};
    if (depth == 0 || random() % 3 == 0) return kAtoms[random() % (locals ? 8 : 5)];
    return "(" + int_expression(random, depth - 1, locals) + kOps[random() % 3] +
           int_expression(random, depth - 1, locals) + ")";
}

inline std::string condition(std::mt19937& random, bool locals) {
    static const char* const kCompare[] = {" < ", " > ", " == ", " <> ", " <= ", " >= "};
    std::string c = int_expression(random, 1, locals) + kCompare[random() % 6] +
                    int_expression(random, 1, locals);
    if (random() % 2) c = "(" + c + ") AND (" + int_expression(random, 0, locals) + " <> 0)";
    return c;
}

inline Generated generate(uint32_t seed) {
    std::mt19937 random(seed);
    Generated g;
    g.declaration =
        "CLASS G {\n"
        "  INTEGER n := 0; SMALLINT sm := 1; VARCHAR w := 'w'; BOOLEAN flag := 0 < 1; VARCHAR tag := NULL;\n"
        "  STATIC INTEGER hits := 0;\n"
        "  INTEGER f(INTEGER a, INTEGER b) {\n"
        "    INTEGER s := 0; INTEGER i := 0; INTEGER z := NULL;\n"
        "    WHILE (i < 5) { IF (" + condition(random, true) + ") s := s + " + int_expression(random, 2, true) +
        "; ELSE s := s - 1; i := i + 1; }\n"
        "    RETURN s;\n  }\n"
        "  VARCHAR v(VARCHAR p, INTEGER n) { VARCHAR r := p; INTEGER k := 0;\n"
        "    WHILE (k < n) { r := r + 'x'; k := k + 1; }\n"
        "    IF (r == 'abxx') RETURN r + '!'; RETURN r; }\n"
        "  BOOLEAN t(INTEGER a, INTEGER b) { BOOLEAN x := a < b; RETURN x AND " + condition(random, false) +
        "; }\n"
        "  SMALLINT m(SMALLINT a) { SMALLINT b := a; RETURN b + b; }\n"
        "  INTEGER c(INTEGER a) { IF (a IS NULL) RETURN -1; RETURN f(a, a + 1) + f(1, 2); }\n"
        "  INTEGER acc(INTEGER a) { n := n + a; hits := hits + 1; IF (flag) n := n + " +
        std::to_string(random() % 5) + "; flag := n > " + std::to_string(random() % 9) +
        "; sm := sm + sm; w := w + 'y';\n"
        "    IF (w == 'wyy') RETURN n * 2; RETURN n + f(a, 1); }\n"
        "  INTEGER via(INTEGER a) { RETURN this:acc(a) + this:f(a, 2) + hits; }\n"
        "  BOOLEAN obj(G x) { IF (x IS NULL) RETURN 1 > 2; tag := tag + 't'; RETURN x:t(1, 2) AND x:t(" +
        std::to_string(random() % 4) + ", 2); }\n"
        "  VARCHAR word() { IF (tag IS NULL) RETURN 'null'; IF (flag) RETURN w + 'T'; RETURN w; }\n"
        "  INTEGER glob(INTEGER a) { cg := cg + a; IF (cg > " + std::to_string(random() % 12) +
        ") RETURN cg; RETURN cg - sm; }\n"
        "}\n";
    const int x = static_cast<int>(random() % 20) - 5;
    const int y = static_cast<int>(random() % 20) - 5;
    const std::string xs = std::to_string(x);
    const std::string ys = std::to_string(y);
    g.main = "cg = 5; G:hits := 0; G o := NEW G(); PRINT o:f(" + xs + ", " + ys + "), o:v('ab', " + std::to_string(x % 4) +
             "), o:t(" + ys + ", " + xs + "), o:m(" + ys + "), o:c(" + xs + "), o:c(" + ys +
             "), o:f(" + ys + ", 1);\n"
             "PRINT o:acc(" + xs + "), o:via(" + ys + "), o:obj(o), o:word(), o:glob(" +
             xs + "), o:glob(" + ys + "), o:word();";
    g.printed = 14;
    return g;
}

}  // namespace qx::test
