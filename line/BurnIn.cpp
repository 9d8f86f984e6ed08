// The burn-in's statistics from counts alone: Kaplan-Meier, the Weibull fit, the log-rank tests and
// the fixtures' binomial tests with Holm's adjustment, through Boost.Math.
#include "BurnIn.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

// Boost.Math reports a bad argument by throwing unless told otherwise, and this build has no
// exceptions: every error goes to errno with a NaN or infinite result instead. The arguments
// given here are in range by construction (counts checked, rates in [0, 1]), so none is expected;
// a result that is not finite is still never written, since the JSON writer would make it null.
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/tools/roots.hpp>

namespace line {

namespace {

namespace bm = boost::math;
using Policy = bm::policies::policy<bm::policies::domain_error<bm::policies::errno_on_error>,
                                    bm::policies::pole_error<bm::policies::errno_on_error>,
                                    bm::policies::overflow_error<bm::policies::errno_on_error>,
                                    bm::policies::evaluation_error<bm::policies::errno_on_error>,
                                    bm::policies::rounding_error<bm::policies::errno_on_error>,
                                    bm::policies::indeterminate_result_error<bm::policies::errno_on_error>>;


// No count, nor any sum of them, comes near this on a real line; below it every sum is exact in
// an int64_t and in a double.
constexpr std::int64_t kMaxCount = 1'000'000'000'000;

// The two-sided 95% normal quantile, as R's qnorm(0.975).
double z95() {
    static const double z = bm::quantile(bm::normal_distribution<double, Policy>(0.0, 1.0), 0.975);
    return z;
}

std::string groupName(const std::optional<std::string>& value) {
    return value ? "'" + *value + "'" : std::string("null");
}

// One group's counts, or the population's, in cycle order.
using Cycles = std::map<std::int64_t, CycleCount>;

Cycles cyclesOf(const std::vector<CycleCount>& counts) {
    Cycles cycles;
    for (const CycleCount& count : counts) {
        CycleCount& at = cycles[count.cycle];
        at.cycle = count.cycle;
        at.failures += count.failures;
        at.censored += count.censored;
    }
    return cycles;
}

struct Totals {
    std::int64_t boards = 0, failures = 0;
};

Totals totalsOf(const Cycles& cycles) {
    Totals totals;
    for (const auto& [cycle, count] : cycles) {
        totals.boards += count.failures + count.censored;
        totals.failures += count.failures;
    }
    return totals;
}

// The Kaplan-Meier curve with Greenwood's variance of log S and the log-log interval, as R's
// survfit(conf.type = "log-log") gives them at each cycle with a failure.
std::vector<SurvivalStep> kaplanMeier(const Cycles& cycles) {
    std::vector<SurvivalStep> steps;
    std::int64_t atRisk = totalsOf(cycles).boards;
    double survival = 1, greenwood = 0;
    for (const auto& [cycle, count] : cycles) {
        if (count.failures > 0) {
            const double n = double(atRisk), d = double(count.failures);
            survival *= 1 - d / n;
            SurvivalStep step{cycle, atRisk, count.failures, survival, std::nullopt, std::nullopt};
            if (atRisk > count.failures) {
                greenwood += d / (n * (n - d));
                const double logS = std::log(survival), spread = z95() * std::sqrt(greenwood) / logS;
                step.lower = std::exp(-std::exp(std::log(-logS) - spread));
                step.upper = std::exp(-std::exp(std::log(-logS) + spread));
            }
            steps.push_back(step);
        }
        atRisk -= count.failures + count.censored;
    }
    return steps;
}

double survivalAt(const std::vector<SurvivalStep>& steps, std::int64_t cycle) {
    double survival = 1;
    for (const SurvivalStep& step : steps) {
        if (step.cycle > cycle) break;
        survival = step.survival;
    }
    return survival;
}

// The Weibull fit with right censoring by maximum likelihood, in R's survreg terms: log T =
// mu + sigma W with W the minimum extreme-value law, shape 1/sigma, scale exp(mu). For a given
// shape k the likelihood is highest at exp(mu) = (sum t^k / d)^(1/k), which leaves one equation
// in k, g(k) = A(k) - 1/k - mean log t of the failures = 0, A(k) the mean of log t weighted by
// t^k. g rises strictly in k (g' is a weighted variance plus 1/k^2), from -infinity near 0 to
// log t_max - that mean: there is one root exactly when some failure came before the longest
// time, and otherwise the likelihood grows without bound in k and there is no fit. Boost.Math
// brackets the root from k = 1 and closes in on it (TOMS 748) to a double's precision.
// A board censored at cycle 0 adds nothing to the likelihood (S(0) = 1), and R refuses a time of
// 0 for this law: such boards are left out.
std::optional<WeibullFit> weibullFit(const Cycles& cycles) {
    std::int64_t longest = 0, firstFailure = 0;
    double d = 0;
    for (const auto& [cycle, count] : cycles) {
        if (cycle <= 0 || count.failures + count.censored == 0) continue;
        longest = cycle;
        if (count.failures > 0 && firstFailure == 0) firstFailure = cycle;
        d += double(count.failures);
    }
    if (d < double(kFitFailures) || firstFailure == longest) return std::nullopt;

    struct Time {
        double u;  // log t less log t_max, so that (t / t_max)^k never overflows
        double failures, boards;
    };
    std::vector<Time> times;
    const double top = std::log(double(longest));
    double meanLogFailed = 0;
    for (const auto& [cycle, count] : cycles) {
        if (cycle <= 0 || count.failures + count.censored == 0) continue;
        times.push_back({std::log(double(cycle)) - top, double(count.failures), double(count.failures + count.censored)});
        meanLogFailed += times.back().failures * times.back().u;
    }
    meanLogFailed /= d;

    // The sum of the weights t^k, and g(k).
    const auto weightsAt = [&](double k) {
        double weights = 0;
        for (const Time& t : times) weights += t.boards * std::exp(k * t.u);
        return weights;
    };
    const auto g = [&](double k) {
        double weights = 0, mean = 0;
        for (const Time& t : times) {
            const double w = t.boards * std::exp(k * t.u);
            weights += w;
            mean += w * t.u;
        }
        return mean / weights - 1 / k - meanLogFailed;
    };
    // Doubling (or halving) from 1 finds the bracket; with errno_on_error a search that finds
    // none returns one point, whose sign then shows it.
    std::uintmax_t steps = 400;
    const std::pair<double, double> root =
        bm::tools::bracket_and_solve_root(g, 1.0, 2.0, true, bm::tools::eps_tolerance<double>(), steps, Policy());
    if (!(g(root.first) <= 0 && g(root.second) >= 0)) return std::nullopt;
    const double k = root.first + (root.second - root.first) / 2;

    // The observed information in (mu, log sigma) at the fit; var(log shape) = var(log sigma).
    const double weights = weightsAt(k);
    const double muLessTop = std::log(weights / d) / k;
    double sumW = 0, sumWZ = 0, sumWZ2 = 0, sumFailedZ = 0;
    for (const Time& t : times) {
        const double z = k * (t.u - muLessTop), w = std::exp(z);
        sumW += t.boards * w;
        sumWZ += t.boards * w * z;
        sumWZ2 += t.boards * w * z * z;
        sumFailedZ += t.failures * z;
    }
    const double infoMuMu = k * k * sumW;
    const double infoMuS = k * (sumW - d) + k * sumWZ;
    const double infoSS = sumWZ2 + sumWZ - sumFailedZ;
    const double det = infoMuMu * infoSS - infoMuS * infoMuS;
    if (!(det > 0)) return std::nullopt;
    const double se = std::sqrt(infoMuMu / det);
    const double spread = std::exp(z95() * se);
    const WeibullFit fit{k, std::exp(top + muLessTop), k / spread, k * spread};
    if (!std::isfinite(fit.scale) || !std::isfinite(fit.shapeUpper) || !(fit.shapeLower > 0)) return std::nullopt;
    return fit;
}

// The log-rank test of one group against all the others, as R's survdiff: chi-square, 1 df.
// Without variance (no failure at a cycle where both sides had boards at risk) there is no test,
// and R gives none either.
std::optional<double> logrankP(const Cycles& group, const Cycles& all) {
    std::int64_t atRisk = totalsOf(all).boards, atRiskGroup = totalsOf(group).boards;
    double observedLessExpected = 0, variance = 0;
    for (const auto& [cycle, count] : all) {
        const auto inGroup = group.find(cycle);
        const CycleCount mine = inGroup == group.end() ? CycleCount{} : inGroup->second;
        if (count.failures > 0) {
            const double n = double(atRisk), n1 = double(atRiskGroup), d = double(count.failures);
            observedLessExpected += double(mine.failures) - d * n1 / n;
            if (atRisk > 1) variance += n1 * (n - n1) * d * (n - d) / (n * n * (n - 1));
        }
        atRisk -= count.failures + count.censored;
        atRiskGroup -= mine.failures + mine.censored;
    }
    if (!(variance > 0)) return std::nullopt;
    const double chi = observedLessExpected * observedLessExpected / variance;
    return bm::cdf(bm::complement(bm::chi_squared_distribution<double, Policy>(1.0), chi));
}

// P(X >= x) for X binomial(n, rate), as binom.test(alternative = "greater").
double atLeast(std::int64_t x, std::int64_t n, double rate) {
    if (x == 0) return 1;
    return bm::cdf(bm::complement(bm::binomial_distribution<double, Policy>(double(n), rate), double(x - 1)));
}

// Holm's step-down adjustment over the cells that have a probability, as p.adjust.
void holm(std::vector<CellFigures>& cells) {
    std::vector<CellFigures*> tested;
    for (CellFigures& cell : cells) {
        if (cell.p) tested.push_back(&cell);
    }
    std::stable_sort(tested.begin(), tested.end(), [](const CellFigures* a, const CellFigures* b) { return *a->p < *b->p; });
    double running = 0;
    for (std::size_t i = 0; i < tested.size(); ++i) {
        running = std::max(running, double(tested.size() - i) * *tested[i]->p);
        tested[i]->pAdjusted = std::min(1.0, running);
        tested[i]->flagged = *tested[i]->pAdjusted < kFlagBelow;
    }
}

std::vector<CellFigures> fixtureCells(const std::vector<PlaceCounts>& places) {
    std::set<std::string> inputs;
    for (const PlaceCounts& place : places) {
        for (const InputCount& input : place.inputs) inputs.insert(input.input);
    }
    const auto failuresAt = [](const PlaceCounts& place, const std::string& input) {
        for (const InputCount& count : place.inputs) {
            if (count.input == input) return count.failures;
        }
        return std::int64_t(0);
    };
    std::vector<CellFigures> cells;
    for (const PlaceCounts& place : places) {
        for (const std::string& input : inputs) {
            CellFigures cell{place.where, input, place.runs, failuresAt(place, input), {}, {}, {}, false};
            std::int64_t otherRuns = 0, otherFailures = 0;
            for (const PlaceCounts& other : places) {
                if (&other == &place) continue;
                otherRuns += other.runs;
                otherFailures += failuresAt(other, input);
            }
            if (otherRuns > 0) {
                cell.othersRate = double(otherFailures) / double(otherRuns);
                cell.p = atLeast(cell.failures, cell.runs, *cell.othersRate);
            }
            cells.push_back(std::move(cell));
        }
    }
    holm(cells);
    return cells;
}

std::optional<std::int64_t> medianPass(const std::vector<PassCount>& passes) {
    std::vector<PassCount> sorted = passes;
    std::sort(sorted.begin(), sorted.end(), [](const PassCount& a, const PassCount& b) { return a.cyclesPassed < b.cyclesPassed; });
    std::int64_t runs = 0;
    for (const PassCount& pass : sorted) runs += pass.runs;
    if (runs == 0) return std::nullopt;
    // The lower of the two middle runs of an even count: a length some PASS run really had.
    std::int64_t left = (runs - 1) / 2;
    for (const PassCount& pass : sorted) {
        if (left < pass.runs) return pass.cyclesPassed;
        left -= pass.runs;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> burnInCountsError(const BurnInCounts& counts) {
    const auto bad = [](std::int64_t count) { return count < 0 || count > kMaxCount; };
    std::set<std::optional<std::string>> values;
    std::map<std::int64_t, std::int64_t> censoredAt;
    std::int64_t boards = 0;
    for (const GroupCounts& group : counts.groups) {
        const std::string name = "group " + groupName(group.value);
        if (!values.insert(group.value).second) return name + " is given twice";
        std::set<std::int64_t> seen;
        for (const CycleCount& count : group.cycles) {
            const std::string at = name + " at cycle " + std::to_string(count.cycle);
            if (bad(count.cycle)) return at + ": a cycle is from 0 to " + std::to_string(kMaxCount);
            if (!seen.insert(count.cycle).second) return at + " is given twice";
            if (bad(count.failures) || bad(count.censored)) return at + ": a count is from 0 to " + std::to_string(kMaxCount);
            if (count.cycle == 0 && count.failures > 0) return at + ": a board fails in a cycle, and the first is 1";
            boards += count.failures + count.censored;
            if (boards > kMaxCount) return "more than " + std::to_string(kMaxCount) + " boards";
            censoredAt[count.cycle] += count.censored;
        }
    }
    std::set<std::int64_t> passCycles;
    std::int64_t passes = 0;
    for (const PassCount& pass : counts.passes) {
        const std::string at = "PASS runs at " + std::to_string(pass.cyclesPassed) + " cycles";
        if (bad(pass.cyclesPassed) || bad(pass.runs)) return at + ": a count is from 0 to " + std::to_string(kMaxCount);
        if (!passCycles.insert(pass.cyclesPassed).second) return at + " are given twice";
        if (pass.runs > censoredAt[pass.cyclesPassed]) return at + ": more than the boards censored there";
        passes += pass.runs;
    }
    std::set<std::string> places;
    std::int64_t runs = 0;
    for (const PlaceCounts& place : counts.places) {
        const std::string name = "place '" + place.where + "'";
        if (!places.insert(place.where).second) return name + " is given twice";
        if (place.runs < 1 || place.runs > kMaxCount) return name + ": its runs are from 1 to " + std::to_string(kMaxCount);
        runs += place.runs;
        if (runs > kMaxCount) return "more than " + std::to_string(kMaxCount) + " runs at the places";
        std::set<std::string> inputs;
        std::int64_t failures = 0;
        for (const InputCount& input : place.inputs) {
            const std::string at = name + " at " + input.input;
            if (input.input.empty()) return name + ": an input without a name";
            if (!inputs.insert(input.input).second) return at + " is given twice";
            if (bad(input.failures)) return at + ": a count is from 0 to " + std::to_string(kMaxCount);
            failures += input.failures;
            if (failures > place.runs) return name + ": more failures than runs";
        }
    }
    return std::nullopt;
}

BurnInFigures burnInFigures(const BurnInCounts& counts) {
    BurnInFigures figures;
    std::vector<CycleCount> pooled;
    for (const GroupCounts& group : counts.groups) pooled.insert(pooled.end(), group.cycles.begin(), group.cycles.end());
    const Cycles all = cyclesOf(pooled);
    const Totals totals = totalsOf(all);
    figures.boards = totals.boards;
    figures.failures = totals.failures;
    figures.censored = totals.boards - totals.failures;
    figures.length = medianPass(counts.passes);
    figures.survival = kaplanMeier(all);
    figures.weibull = weibullFit(all);
    if (figures.weibull) {
        figures.earlyLife = figures.weibull->shapeUpper < 1 ? "early" : figures.weibull->shapeLower > 1 ? "wear-out" : "random";
    }

    if (figures.length) {
        const std::int64_t length = *figures.length;
        figures.survivalAtLength = survivalAt(figures.survival, length);
        // The shares are often reached exactly (k of n boards failed, none censored yet), where
        // the rounding of the product must not move the answer by a whole cycle.
        const double shown = 1 - *figures.survivalAtLength;
        std::vector<std::int64_t> lengthFor;
        for (const auto& share : kLengthShares) {
            std::int64_t cycle = 0;
            if (shown > 0) {
                for (const SurvivalStep& step : figures.survival) {
                    cycle = step.cycle;
                    if (1 - step.survival >= share.share * shown - 1e-9 * shown) break;
                }
            }
            lengthFor.push_back(cycle);
        }
        figures.lengthFor = std::move(lengthFor);
        std::vector<ShorterBurnIn> shorter;
        for (const auto& share : kShorterShares) {
            ShorterBurnIn burnIn{length * share.quarters / 4, 0};
            for (const auto& [cycle, count] : all) {
                if (cycle > burnIn.cycles) burnIn.escaped += count.failures;
            }
            shorter.push_back(burnIn);
        }
        figures.shorter = std::move(shorter);
    }

    for (const GroupCounts& group : counts.groups) {
        const Cycles cycles = cyclesOf(group.cycles);
        const Totals groupTotals = totalsOf(cycles);
        GroupFigures out{group.value, groupTotals.boards, groupTotals.failures, {}, {}, {}};
        if (figures.length && groupTotals.boards > 0) out.survivalAtLength = survivalAt(kaplanMeier(cycles), *figures.length);
        if (const std::optional<WeibullFit> fit = weibullFit(cycles)) out.shape = fit->shape;
        if (counts.groups.size() > 1) out.logrankP = logrankP(cycles, all);
        figures.groups.push_back(std::move(out));
    }
    figures.cells = fixtureCells(counts.places);
    return figures;
}

}  // namespace line
