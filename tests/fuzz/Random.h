// The deterministic generator behind every choice the harness makes, so that a case number and
// a run seed always give the same mutant.
#pragma once

#include <cstddef>
#include <cstdint>

// SplitMix64: small, fast, and good enough to pick mutations; not for anything secret.
class CRandom {
public:
    explicit CRandom(uint64_t seed) : m_state(seed) {}

    // The generator of case `index` of a run started with `runSeed`; independent of every
    // other case, so a case can be replayed alone.
    static CRandom ForCase(uint64_t runSeed, uint64_t index)
    {
        CRandom mixer(runSeed ^ (index * 0xD1B54A32D192ED03ull));
        mixer.Next();
        return CRandom(mixer.Next() ^ index);
    }

    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound); 0 when bound is 0.
    uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
    // Uniform in [low, high].
    uint64_t Between(uint64_t low, uint64_t high) { return low + Below(high - low + 1); }
    // True with probability numerator / denominator.
    bool Chance(uint64_t numerator, uint64_t denominator) { return Below(denominator) < numerator; }
    // A size that favours small values: mostly 1..8, sometimes up to `limit`.
    size_t SmallSize(size_t limit)
    {
        if (limit == 0)
            return 0;
        const size_t cap = Chance(3, 4) ? (limit < 8 ? limit : 8) : limit;
        return static_cast<size_t>(Between(1, cap));
    }

private:
    uint64_t m_state;
};
