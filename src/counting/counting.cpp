#include <flowchamber/counting/counting.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <flowchamber/model/names.hpp>
#include <flowchamber/runconfig/config_error.hpp>
#include <flowchamber/textio/csv_text.hpp>
#include <flowchamber/version/build_version.hpp>

#include "number_text.hpp"

namespace flowchamber::counting {

using detail::shortest;
using detail::shown;

CountResult countTracks(const CountPlan& plan, std::vector<tracks::TrackSet> trackSets) {
    CountResult result;
    result.plan = plan;
    for (std::size_t k = 0; k < plan.fields.size(); ++k) {
        const FieldOfView& field = plan.fields[k];
        FieldResult out;
        out.tracks = std::move(trackSets[k]);
        if (field.areaMm2) {
            out.areaMm2 = *field.areaMm2;
        } else if (out.tracks.imageAreaMm2) {
            out.areaMm2 = *out.tracks.imageAreaMm2;
        } else {
            throw ConfigError(plan.fileName, field.line, "[field " + std::to_string(k + 1) + "] area_mm2",
                              "is missing, and " + out.tracks.source +
                                  " gives no image size; give the field's area in mm^2 (its width times its height)");
        }
        // Without a position the recording's end is unknown, so its times of flow cannot be told
        // from times after the film: the field's zero counts could be neither written nor dropped
        // (dropping a field of no cells would raise the mean count).
        if (std::none_of(out.tracks.tracks.begin(), out.tracks.tracks.end(), [](const tracks::Track& t) { return !t.points.empty(); }))
            throw ConfigError(plan.fileName, field.line, "[field " + std::to_string(k + 1) + "] tracks",
                              out.tracks.source + " holds no tracked cell, so where its recording ends is unknown and no "
                              "count of it can be written; check that the export holds the field's tracks, or leave the field out");
        // The recording starts with its first frame, at the field's start time, and lasts at
        // least up to the last position tracked.
        double last = 0.0;
        for (const tracks::Track& track : out.tracks.tracks)
            if (!track.points.empty()) last = std::max(last, track.points.back().time);
        out.firstTime = field.startTime;
        out.lastTime = field.startTime + last;
        for (const double t : plan.times) {
            if (t < out.firstTime || t > out.lastTime) {
                out.timesOutside.push_back(t);
                continue;
            }
            FieldCount count;
            count.time = t;
            for (const tracks::Track& track : out.tracks.tracks) {
                const tracks::TrackAtTime at = tracks::classifyAt(track, t - field.startTime, field.rule);
                switch (at.state) {
                case tracks::TrackState::absent: continue;
                case tracks::TrackState::free: ++count.free; break;
                case tracks::TrackState::rolling: ++count.rolling; break;
                case tracks::TrackState::adherent: ++count.adherent; break;
                }
                out.judgements.push_back(TrackJudgement{track.name, t, at});
            }
            out.counts.push_back(count);
        }
        result.fields.push_back(std::move(out));
    }
    // A measurements file without a count would go on to the fit as if the counting had worked.
    if (std::all_of(result.fields.begin(), result.fields.end(), [](const FieldResult& f) { return f.counts.empty(); })) {
        std::string spans;
        for (const FieldResult& f : result.fields)
            spans += (spans.empty() ? "" : ", ") + shortest(f.firstTime) + " ... " + shortest(f.lastTime) + " s";
        throw ConfigError(plan.fileName, plan.timesLine, "[count] times_s",
                          "no time falls within a field's recording (" + spans +
                              " of flow); give times within them, or check the fields' start_time_s");
    }
    return result;
}

CountResult countFields(const CountPlan& plan) {
    std::vector<tracks::TrackSet> sets;
    for (const FieldOfView& field : plan.fields) sets.push_back(tracks::readTrackFiles(field.trackFiles, field.calibration));
    return countTracks(plan, std::move(sets));
}

namespace {

// A still cell's positions scatter by the tracker's error, and the rule takes the largest distance
// between them, which grows with that scatter and with the positions in the window. A track whose
// mean speed over the window stays below adherent_displacement_um / window_s, yet whose positions lie
// farther apart than adherent_displacement_um, went back and forth within the window, as a
// tracker's scatter does and no cell rolling along the flow does: it is counted rolling though it
// stays put. Such tracks, one in a hundred of the still ones and at least three, are named.
std::optional<std::string> scatterNote(const FieldOfView& f, const FieldResult& r) {
    std::size_t still = 0, rolling = 0;
    double largest = 0.0;
    for (const TrackJudgement& j : r.judgements) {
        if (j.at.positions < 3 || !(j.at.speedUmPerS * f.rule.windowS < f.rule.adherentDisplacementUm)) continue;
        ++still;
        if (j.at.state != tracks::TrackState::rolling) continue;
        ++rolling;
        largest = std::max(largest, j.at.displacementUm);
    }
    if (rolling < 3 || 100 * rolling < still) return std::nullopt;
    return f.name + ": " + std::to_string(rolling) + " of " + std::to_string(still) +
           " judgements of tracks whose mean speed in the window stayed below " +
           shown(f.rule.adherentDisplacementUm / f.rule.windowS) + " um/s came out rolling: their positions lie up to " +
           shown(largest) + " um apart, back and forth, as a tracker's position scatter does and a rolling cell does "
           "not; raise adherent_displacement_um above that scatter, or check the tracking";
}

} // namespace

std::vector<std::string> ruleLines(const CountResult& result) {
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < result.fields.size(); ++k) {
        const FieldOfView& f = result.plan.fields[k];
        const FieldResult& r = result.fields[k];
        lines.push_back(f.name + ": " + std::to_string(r.tracks.tracks.size()) + " tracks from " + r.tracks.source + " (" +
                        r.tracks.format + "), x* = " + shortest(f.xStar) + ", " + shown(r.areaMm2) + " mm^2" +
                        (f.areaMm2 ? "" : " (the image's)") + ", " + shown(f.shearStress) + " dyn/cm^2" +
                        (f.flowRate ? " (made by " + shortest(*f.flowRate) + " ml/min)" : "") + ", recorded " +
                        shown(r.firstTime) + " ... " + shown(r.lastTime) + " s of flow");
        lines.push_back(f.name + ": adherent if it moves less than " + shown(f.rule.adherentDisplacementUm) + " um (" +
                        f.displacementFrom + ") within " + shown(f.rule.windowS) + " s (" + f.windowFrom +
                        ") around the counting time; rolling if not and its mean speed there is below " +
                        shown(f.rule.rollingSpeedMaxUmPerS) + " um/s (" + f.speedFrom + "); free otherwise, not counted");
        if (!r.timesOutside.empty()) {
            std::string times;
            for (const double t : r.timesOutside) times += (times.empty() ? "" : ", ") + shortest(t);
            lines.push_back(f.name + ": not counted at " + times + " s, outside its recording");
        }
        if (const std::optional<std::string> note = scatterNote(f, r)) lines.push_back(*note);
        for (const std::string& note : r.tracks.notes) lines.push_back(f.name + ": " + note);
    }
    return lines;
}

std::string measurementsCsv(const CountResult& result) {
    const std::vector<FieldOfView>& fields = result.plan.fields;
    const auto all = [&](auto has) { return std::all_of(fields.begin(), fields.end(), has); };
    const bool rolling = all([](const FieldOfView& f) { return f.rollingVelocity.has_value(); });
    const bool inlet = all([](const FieldOfView& f) { return f.inletConcentration.has_value(); });
    const bool pump = std::any_of(fields.begin(), fields.end(), [](const FieldOfView& f) { return f.flowRate.has_value(); });
    std::string text = "# counted by flowchamber-count " + std::string(projectVersion) + " from " + result.plan.fileName + "\n";
    for (const std::string& line : ruleLines(result)) text += "# " + line + "\n";
    text += "time_s,x_star,state,count,area_mm2,replicate,shear_stress_dyn_per_cm2,field";
    if (rolling) text += ",rolling_velocity_um_per_s";
    if (inlet) text += ",inlet_concentration_million_per_ml";
    // The pump's flow rate that made the shear stress, passed on by the fit beside it.
    if (pump) text += ",pump_flow_rate_ml_per_min";
    text += "\n";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldOfView& f = fields[k];
        for (const FieldCount& c : result.fields[k].counts)
            for (const auto& [state, n] : {std::pair{CellState::rolling, c.rolling}, std::pair{CellState::adherent, c.adherent}}) {
                text += shortest(c.time) + "," + shortest(f.xStar) + "," + std::string(nameOf(state)) + "," + std::to_string(n) + "," +
                        shortest(result.fields[k].areaMm2) + "," + csvTextField(f.replicate) + "," + shortest(f.shearStress) +
                        "," + csvTextField(f.name);
                if (rolling) text += "," + shortest(*f.rollingVelocity);
                if (inlet) text += "," + shortest(*f.inletConcentration);
                if (pump) text += "," + (f.flowRate ? shortest(*f.flowRate) : std::string());
                text += "\n";
            }
    }
    return text;
}

std::string tracksCsv(const CountResult& result) {
    std::string text = "field,track,time_s,state,speed_um_per_s,displacement_um,positions,window_s,"
                       "adherent_displacement_um,rolling_speed_max_um_per_s\n";
    for (std::size_t k = 0; k < result.fields.size(); ++k) {
        const FieldOfView& f = result.plan.fields[k];
        for (const TrackJudgement& j : result.fields[k].judgements)
            text += csvTextField(f.name) + "," + csvTextField(j.track) + "," + shortest(j.time) + "," +
                    std::string(tracks::nameOf(j.at.state)) + "," + shortest(j.at.speedUmPerS) + "," +
                    shortest(j.at.displacementUm) + "," + std::to_string(j.at.positions) + "," + shortest(f.rule.windowS) +
                    "," + shortest(f.rule.adherentDisplacementUm) + "," + shortest(f.rule.rollingSpeedMaxUmPerS) + "\n";
    }
    return text;
}

} // namespace flowchamber::counting
