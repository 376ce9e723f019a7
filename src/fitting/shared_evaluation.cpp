#include "shared_evaluation.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include <flowchamber/kinetics/parallel.hpp>

namespace flowchamber::fit {

SharedEvaluation::SharedEvaluation(const Objective& objective, ForwardModel::Workspace& workspace, double relativeStep,
                                   std::optional<int> held, unsigned threads)
    : objective_(objective), workspace_(workspace), relativeStep_(relativeStep), held_(held), threads_(threads),
      parameters_(static_cast<std::size_t>(objective.parameterCount())),
      residuals_(static_cast<std::size_t>(objective.residualCount())),
      conditions_(objective.model.conditionCount()) {
    jacobian_.resize(parameters_ * residuals_);
}

bool SharedEvaluation::at(const double* logs, bool withJacobian) {
    const bool samePoint = valid_ && std::equal(logs, logs + parameters_, point_.begin());
    if (samePoint && (hasJacobian_ || !withJacobian)) return usable_ && (!withJacobian || jacobianUsable_);
    if (!samePoint) {
        point_.assign(logs, logs + parameters_);
        valid_ = true;
        hasJacobian_ = false;
        rates_ = objective_.ratesAt(logs);
        values_.assign(objective_.data.rows.size(), 0.0);
        residualValues_.resize(residuals_);
        if (tangentsGiveTheJacobian()) {
            // The solver asks the Jacobian at nearly every point whose cost it takes (all but a
            // rejected step and the last), and a run that carries the tangents gives the values
            // too, the same to the bit: one such run instead of a plain run and then that one.
            const Columns columns = columnsToForm();
            std::vector<std::vector<std::vector<double>>> tangents(conditions_);
            usable_ = runConditions(&columns.constants, values_, &tangents, true) &&
                      objective_.residualsOf(values_, objective_.dispersionAt(logs), residualValues_.data());
            jacobianUsable_ = usable_ && columnsFromTangents(columns, tangents);
            hasJacobian_ = true;
            return usable_ && (!withJacobian || jacobianUsable_);
        }
        usable_ = runConditions(nullptr, values_, nullptr) &&
                  objective_.residualsOf(values_, objective_.dispersionAt(logs), residualValues_.data());
    }
    if (usable_ && withJacobian) {
        jacobianUsable_ = differences();
        hasJacobian_ = true;
    }
    return usable_ && (!withJacobian || jacobianUsable_);
}

bool SharedEvaluation::runAndWeigh(const std::vector<RateValues>& rates, const std::vector<RateValues>* unchangedFrom,
                                   const double* logs, std::vector<double>& values, ForwardModel::Workspace& workspace,
                                   double* residuals) const {
    for (std::size_t c = 0; c < conditions_; ++c)
        if ((!unchangedFrom || rates[c] != (*unchangedFrom)[c]) &&
            !objective_.model.evaluateCondition(c, rates[c], workspace, values))
            return false;
    return objective_.residualsOf(values, objective_.dispersionAt(logs), residuals);
}

bool SharedEvaluation::runConditions(const std::vector<std::vector<RateConstant>>* constants, std::vector<double>& values,
                                     std::vector<std::vector<std::vector<double>>>* tangents, bool everyCondition) {
    const ForwardModel& model = objective_.model;
    auto asked = [&](std::size_t c) { return constants ? std::span<const RateConstant>((*constants)[c]) : std::span<const RateConstant>(); };
    if (constants)
        for (std::size_t c = 0; c < conditions_; ++c)
            (*tangents)[c].assign((*constants)[c].size(), std::vector<double>(values.size(), 0.0));
    const bool anyTangents = constants != nullptr;
    auto wanted = [&](std::size_t c) { return everyCondition || !anyTangents || !(*constants)[c].empty(); };
    if (threads_ <= 1) {
        // Every condition, as on several threads, so that the runs counted do not depend on them.
        bool ok = true;
        for (std::size_t c = 0; c < conditions_; ++c) {
            if (!wanted(c)) continue;
            ok = (!asked(c).empty() ? model.evaluateConditionWithTangents(c, rates_[c], asked(c), workspace_, values, (*tangents)[c])
                                    : model.evaluateCondition(c, rates_[c], workspace_, values)) &&
                 ok;
        }
        return ok;
    }
    std::vector<std::pair<std::size_t, std::size_t>> items; // (condition, run of its combination)
    std::vector<std::vector<ForwardModel::LevelRun>> runs(conditions_);
    for (std::size_t c = 0; c < conditions_; ++c) {
        if (!wanted(c)) continue;
        runs[c].resize(model.levelCount(c));
        for (std::size_t k = 0; k < model.levelCount(c); ++k) items.emplace_back(c, k);
    }
    const unsigned threads = threadCount(threads_, items.size());
    while (workspaces_.size() + 1 < threads) workspaces_.push_back(model.workspace(Engine::exact));
    parallelFor(items.size(), threads, [&](unsigned thread, std::size_t item) {
        ForwardModel::Workspace& workspace = thread == 0 ? workspace_ : workspaces_[thread - 1];
        const auto [c, k] = items[item];
        model.runLevel(c, k, rates_[c], asked(c), workspace, runs[c][k]);
    });
    // Every condition combined even after one failed, as on one thread.
    bool ok = true;
    for (std::size_t c = 0; c < conditions_; ++c) {
        if (!wanted(c)) continue;
        std::vector<std::vector<double>> none;
        ok = model.combineLevels(c, runs[c], asked(c).size(), values,
                                 anyTangents ? std::span((*tangents)[c]) : std::span(none)) &&
             ok;
    }
    return ok;
}

bool SharedEvaluation::moved(std::size_t j, double delta, ForwardModel::Workspace& workspace, double* residuals) const {
    std::vector<double> logs = point_;
    logs[j] = point_[j] + delta;
    std::vector<double> values = values_;
    return runAndWeigh(objective_.ratesAt(logs.data()), &rates_, logs.data(), values, workspace, residuals);
}

SharedEvaluation::Columns SharedEvaluation::columnsToForm() {
    const double smallestStep = std::sqrt(std::numeric_limits<double>::epsilon());
    Columns columns;
    for (std::size_t j = 0; j < parameters_; ++j) {
        if (held_ && static_cast<std::size_t>(*held_) == j) {
            for (std::size_t k = 0; k < residuals_; ++k) jacobian_[k * parameters_ + j] = 0.0;
            continue;
        }
        columns.indices.push_back(j);
    }
    columns.deltas.assign(parameters_, 0.0);
    for (const std::size_t j : columns.indices)
        columns.deltas[j] = std::max(smallestStep, std::abs(point_[j] * relativeStep_));
    columns.constants.assign(conditions_, {});
    columns.tangentOf.assign(parameters_, std::vector<std::optional<std::size_t>>(conditions_));
    for (const std::size_t j : columns.indices) {
        const FitParameter& p = objective_.parameters[j];
        if (p.dispersion) continue;
        for (std::size_t c = 0; c < conditions_; ++c) {
            if (p.condition && *p.condition != c) continue;
            std::vector<RateConstant>& list = columns.constants[c];
            auto found = std::find(list.begin(), list.end(), p.constant);
            if (found == list.end()) found = list.insert(list.end(), p.constant);
            columns.tangentOf[j][c] = static_cast<std::size_t>(found - list.begin());
        }
    }
    return columns;
}

bool SharedEvaluation::differences() {
    const Columns all = columnsToForm();
    if (tangentsGiveTheJacobian()) {
        std::vector<std::vector<std::vector<double>>> tangents(conditions_);
        std::vector<double> values = values_;
        return runConditions(&all.constants, values, &tangents) && columnsFromTangents(all, tangents);
    }
    const std::vector<std::size_t>& columns = all.indices;
    const std::vector<double>& deltas = all.deltas;
    // Both sides of every column: item 2 i the step up of columns[i], 2 i + 1 the step down.
    const std::size_t items = 2 * columns.size();
    std::vector<std::vector<double>> sides(items, std::vector<double>(residuals_));
    std::unique_ptr<bool[]> ok(new bool[items]);
    const unsigned threads = threadCount(threads_, items);
    while (workspaces_.size() + 1 < threads) workspaces_.push_back(objective_.model.workspace(Engine::exact));
    parallelFor(items, threads, [&](unsigned thread, std::size_t item) {
        ForwardModel::Workspace& workspace = thread == 0 ? workspace_ : workspaces_[thread - 1];
        const std::size_t j = columns[item / 2];
        ok[item] = moved(j, item % 2 == 0 ? deltas[j] : -deltas[j], workspace, sides[item].data());
    });
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!ok[2 * i] || !ok[2 * i + 1]) return false;
        const std::size_t j = columns[i];
        const std::vector<double>& plus = sides[2 * i];
        const std::vector<double>& minus = sides[2 * i + 1];
        double oneOverDelta = 1.0 / deltas[j];
        oneOverDelta /= 2;
        for (std::size_t k = 0; k < residuals_; ++k) jacobian_[k * parameters_ + j] = (plus[k] - minus[k]) * oneOverDelta;
    }
    return true;
}

bool SharedEvaluation::columnsFromTangents(const Columns& all, const std::vector<std::vector<std::vector<double>>>& tangents) {
    const std::vector<FitParameter>& parameters = objective_.parameters;
    const std::vector<std::size_t>& columns = all.indices;
    const std::vector<double>& deltas = all.deltas;
    const auto& tangentOf = all.tangentOf;
    const std::size_t rows = objective_.data.rows.size();
    const double alpha = objective_.dispersionAt(point_.data());
    std::vector<double> plus(residuals_), minus(residuals_), side(rows);
    for (const std::size_t j : columns) {
        if (parameters[j].dispersion) {
            if (!moved(j, deltas[j], workspace_, plus.data()) || !moved(j, -deltas[j], workspace_, minus.data()))
                return false;
        } else {
            for (const int sign : {1, -1}) {
                side = values_;
                for (std::size_t k = 0; k < rows; ++k) {
                    const std::size_t c = objective_.data.rows[k].condition;
                    if (tangentOf[j][c]) side[k] += sign * deltas[j] * tangents[c][*tangentOf[j][c]][k];
                }
                if (!objective_.residualsOf(side, alpha, sign > 0 ? plus.data() : minus.data())) return false;
            }
        }
        double oneOverDelta = 1.0 / deltas[j];
        oneOverDelta /= 2;
        for (std::size_t k = 0; k < residuals_; ++k) jacobian_[k * parameters_ + j] = (plus[k] - minus[k]) * oneOverDelta;
    }
    return true;
}
} // namespace flowchamber::fit
