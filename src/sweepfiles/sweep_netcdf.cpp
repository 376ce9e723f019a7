/*
 * Writes sweep rows into a netCDF-4 file whose dimensions are the swept keys, then time, then
 * position. A grid of these axes comes first, taken from a run's configuration or recovered from
 * the points' parameter values, and the constructor defines the file from it. Rows, which can be
 * parsed back from CSV text, are then added one sweep point at a time and buffered until a run of
 * the fastest swept key ends. A point's number fixes its place in the grid, the last swept key
 * turning fastest. close() must come last, as the destructor does not write buffered points.
 */
#include <flowchamber/sweepfiles/sweep_netcdf.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <netcdf.h>

#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/model/names.hpp>
#include <flowchamber/model/number_text.hpp>
#include <flowchamber/model/sweep_columns.hpp>
#include <flowchamber/model/value_flags.hpp>

namespace flowchamber {

namespace {

// Stands for a missing number: an empty CSV field is read as this, and doubles of points never
// written show it as their fill value.
constexpr double noValue = std::numeric_limits<double>::quiet_NaN();
// A row carries the densities of three states (rolling, adherent, transmigrated); a state more
// needs its variable here too.
static_assert(cellStateCount == 3, "the densities written are those of SweepRow's three states");

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// The product of the swept sizes; with no swept key it stays 1, as the sweep is then a single
// point.
std::size_t SweepGrid::points() const {
    std::size_t count = 1;
    for (const auto& [key, values] : swept) count *= values.size();
    return count;
}

// Swept keys keep the configuration's order, which becomes the order of the file's dimensions. A
// key swept over one value still gets a dimension here, whereas sweepGridFromPoints would list it
// as fixed.
SweepGrid sweepGridOf(const RunConfig& config) {
    SweepGrid grid;
    for (const SweptParameter& s : config.sweep) grid.swept.emplace_back(std::string(keyOf(s.parameter)), s.values);
    const SweepRowLayout layout = sweepRowLayout(config);
    grid.times = layout.times;
    grid.positions = layout.positions;
    for (int k = 0; k < runParameterCount; ++k) {
        const auto parameter = static_cast<RunParameter>(k);
        bool swept = false;
        for (const SweptParameter& s : config.sweep) swept = swept || s.parameter == parameter;
        const double value = config.baseValues[static_cast<std::size_t>(k)];
        // NaN marks a parameter that has no value, so it is left out and gets no attribute in the
        // file.
        if (!swept && !std::isnan(value)) grid.fixed.emplace_back(std::string(keyOf(parameter)), value);
    }
    return grid;
}

// Recovers the axes from the points alone, which must be in point-number order. For each parameter
// it finds how many points pass before the value first changes, orders the parameters by that
// stride, reads off their values, and finally checks each point against the resulting product. A
// parameter that never changes becomes fixed.
SweepGrid sweepGridFromPoints(const std::vector<std::array<double, runParameterCount>>& parameters, std::vector<double> times,
                              std::vector<double> positions) {
    SweepGrid grid;
    grid.times = std::move(times);
    grid.positions = std::move(positions);
    const std::size_t count = parameters.size();
    if (count == 0) throw NetcdfError("the shares hold no sweep point");
    // Each varying parameter repeats its value for `stride` points in a row; the slower a key
    // turns, the longer its stride.
    std::vector<std::pair<std::size_t, int>> strides;
    for (int k = 0; k < runParameterCount; ++k) {
        std::size_t stride = 0;
        // The stride is the first point whose value differs from point 0; 0 means that no point
        // differs.
        for (std::size_t p = 1; p < count && stride == 0; ++p)
            if (!sameBits(parameters[p][static_cast<std::size_t>(k)], parameters[0][static_cast<std::size_t>(k)])) stride = p;
        const double value = parameters[0][static_cast<std::size_t>(k)];
        if (stride == 0) {
            if (!std::isnan(value)) grid.fixed.emplace_back(std::string(keyOf(static_cast<RunParameter>(k))), value);
        } else {
            strides.emplace_back(stride, k);
        }
    }
    // Slowest key first, so that the last swept key is the fastest, as the file's index arithmetic
    // expects.
    std::sort(strides.begin(), strides.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t period = count;
    std::vector<std::size_t> keyStrides;
    // `period` is the number of points over which the current key runs through its values once.
    // With 6 points and strides 3 and 1, the first key takes its values from points 0 and 3, the
    // period drops to 3, and the second takes points 0, 1 and 2, leaving a period of 1.
    for (const auto& [stride, k] : strides) {
        if (period % stride != 0)
            throw NetcdfError("the sweep points' " + std::string(keyOf(static_cast<RunParameter>(k))) +
                              " does not turn as a swept key does (its value changes after " + std::to_string(stride) +
                              " points, which does not divide " + std::to_string(period) + ")");
        std::vector<double> values;
        for (std::size_t p = 0; p < period; p += stride) values.push_back(parameters[p][static_cast<std::size_t>(k)]);
        grid.swept.emplace_back(std::string(keyOf(static_cast<RunParameter>(k))), values);
        keyStrides.push_back(stride);
        period = stride;
    }
    // A period left above 1 means that neighbouring points are identical: values A A B B give
    // stride 2 and end with period 2.
    if (period != 1) throw NetcdfError("the sweep points are not the product of their swept values");
    // The values were read only from the first points of each period, so the rest are checked
    // here. With strides 3 and 1, point 5 must hold value (5 / 3) % 2 = 1 of the first key and 5 %
    // 3 = 2 of the second. Two keys that change together are also caught: the second gets a single
    // value, which fails at the first change.
    for (std::size_t p = 0; p < count; ++p)
        for (std::size_t d = 0; d < strides.size(); ++d) {
            const std::size_t k = static_cast<std::size_t>(strides[d].second);
            const std::vector<double>& values = grid.swept[d].second;
            if (!sameBits(parameters[p][k], values[(p / keyStrides[d]) % values.size()]))
                throw NetcdfError("sweep point " + std::to_string(p) + " has " + grid.swept[d].first + " = " +
                                  roundTripNumber(parameters[p][k]) + ", which breaks the grid of the swept values");
        }
    return grid;
}

// The open file with its variable ids, and the buffer of points not yet written. The buffer's
// vectors grow together in add() and are emptied together in flush(); an id of -1 means that no
// file is open.
struct SweepNetcdf::File {
    std::string path;
    int id = -1;
    std::vector<std::size_t> sweptSizes;
    std::size_t times = 0, positions = 0;
    int density[3] = {-1, -1, -1};
    int flags = -1, couplingSteps = -1, couplingChange = -1, gridPoints = -1, gridChange = -1, point = -1;
    // Points buffered along the fastest swept key: from `first`, consecutive, within one run of it.
    std::size_t first = 0;
    // One vector per density, each holding times * positions values per buffered point; flagBits
    // has the same layout, while the vectors below hold one value per point.
    std::vector<double> values[3];
    std::vector<unsigned char> flagBits;
    std::vector<int> steps, grids;
    std::vector<double> stepChanges, gridChanges;
    std::vector<long long> points;

    void check(int status, const std::string& what) const {
        if (status != NC_NOERR) throw NetcdfError(path + ": " + what + ": " + nc_strerror(status));
    }
    std::size_t buffered() const { return points.size(); }
    // The length of a run of the fastest key; without swept keys it is 1, so each point is written
    // as soon as it is added.
    std::size_t fastest() const { return sweptSizes.empty() ? 1 : sweptSizes.back(); }

    // Writes the buffered points as one block. They must lie within one run of the fastest key,
    // since a block that crossed into the next run would not be a rectangle in the grid.
    void flush() {
        if (points.empty()) return;
        const std::size_t dims = sweptSizes.size();
        std::vector<std::size_t> start(dims + 2, 0), count(dims + 2, 1);
        std::size_t index = first;
        // Splits the point number into one index per swept key, fastest first. With sizes 4 and 3,
        // point 7 gives 7 % 3 = 1 for the last key and 7 / 3 = 2 for the first.
        for (std::size_t d = dims; d-- > 0;) {
            start[d] = index % sweptSizes[d];
            index /= sweptSizes[d];
        }
        if (dims > 0) count[dims - 1] = points.size();
        count[dims] = times;
        count[dims + 1] = positions;
        // start and count also serve the per-point variables below: netCDF reads as many entries
        // as a variable has dimensions, so the time and position entries at the end are ignored
        // there.
        for (int k = 0; k < 3; ++k) check(nc_put_vara_double(id, density[k], start.data(), count.data(), values[k].data()), "writing");
        check(nc_put_vara_uchar(id, flags, start.data(), count.data(), flagBits.data()), "writing");
        check(nc_put_vara_int(id, couplingSteps, start.data(), count.data(), steps.data()), "writing");
        check(nc_put_vara_double(id, couplingChange, start.data(), count.data(), stepChanges.data()), "writing");
        check(nc_put_vara_int(id, gridPoints, start.data(), count.data(), grids.data()), "writing");
        check(nc_put_vara_double(id, gridChange, start.data(), count.data(), gridChanges.data()), "writing");
        check(nc_put_vara_longlong(id, point, start.data(), count.data(), points.data()), "writing");
        for (auto& v : values) v.clear();
        flagBits.clear();
        steps.clear();
        grids.clear();
        stepChanges.clear();
        gridChanges.clear();
        points.clear();
    }
};

SweepNetcdf::SweepNetcdf(const std::string& path, const SweepGrid& grid, const std::string& source) : file_(std::make_unique<File>()) {
    File& f = *file_;
    f.path = path;
    f.check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &f.id), "cannot be created");
    std::vector<int> dims;
    std::vector<std::size_t> chunks;
    // Defines a dimension and the variable of the same name that holds its values. The order of
    // the calls sets the order in `dims`: swept keys first, then time and position.
    const auto coordinate = [&](const std::string& name, const std::vector<double>& values) {
        int dim = -1, var = -1;
        f.check(nc_def_dim(f.id, name.c_str(), values.size(), &dim), "defining " + name);
        f.check(nc_def_var(f.id, name.c_str(), NC_DOUBLE, 1, &dim, &var), "defining " + name);
        dims.push_back(dim);
        return var;
    };
    // Points into `grid`, which outlives the constructor; the values are written once the
    // definitions are done.
    std::vector<std::pair<int, const std::vector<double>*>> coordinates;
    for (const auto& [key, values] : grid.swept) {
        coordinates.emplace_back(coordinate(key, values), &values);
        f.sweptSizes.push_back(values.size());
        chunks.push_back(1);
    }
    // A chunk spans a whole run of the fastest key and one value of each other key, so that a full
    // flush fills whole chunks and none has to be compressed again. Sizes 4 and 3 give chunks of 1
    // and 3.
    if (!chunks.empty()) chunks.back() = grid.swept.back().second.size();
    coordinates.emplace_back(coordinate(std::string(columnNameOf(SweepField::time)), grid.times), &grid.times);
    coordinates.emplace_back(coordinate(std::string(columnNameOf(SweepField::xStar)), grid.positions), &grid.positions);
    f.times = grid.times.size();
    f.positions = grid.positions.size();
    const std::size_t pointDims = grid.swept.size();
    std::vector<std::size_t> rowChunks = chunks;
    rowChunks.push_back(f.times);
    rowChunks.push_back(f.positions);
    // A per-point variable takes just the leading, swept dimensions of `dims`; a per-row one takes
    // time and position as well.
    const auto variable = [&](const std::string& name, nc_type type, bool perRow, const void* fill) {
        int var = -1;
        const int count = static_cast<int>(pointDims + (perRow ? 2 : 0));
        f.check(nc_def_var(f.id, name.c_str(), type, count, dims.data(), &var), "defining " + name);
        // Without swept keys a per-point variable is a scalar, which can be neither chunked nor
        // compressed.
        if (count > 0) {
            f.check(nc_def_var_chunking(f.id, var, NC_CHUNKED, perRow ? rowChunks.data() : chunks.data()), "chunking " + name);
            f.check(nc_def_var_deflate(f.id, var, 1, 1, 4), "compressing " + name);
        }
        if (fill != nullptr) f.check(nc_def_var_fill(f.id, var, 0, fill), "the fill value of " + name);
        return var;
    };
    // The doubles of a point not computed are NaN; its whole numbers keep netCDF's own fill values
    // (sweep_point below zero, flags 255), so that readers keep them whole numbers.
    const double nan = noValue;
    int k = 0;
    // The ids are numbered in the order of allCellStates, and add() fills the buffers as rolling,
    // adherent, transmigrated; the two orders must agree, or densities land under the wrong name.
    for (const CellState s : allCellStates) {
        f.density[k] = variable(std::string(namesOf(s).column), NC_DOUBLE, true, &nan);
        const std::string units = "cm^-2";
        f.check(nc_put_att_text(f.id, f.density[k], "units", units.size(), units.c_str()), "units");
        ++k;
    }
    f.flags = variable(std::string(columnNameOf(SweepField::flags)), NC_UBYTE, true, nullptr);
    const unsigned char masks[] = {static_cast<unsigned char>(valueNegative), static_cast<unsigned char>(valueNotConverged),
                                   static_cast<unsigned char>(valueNotFinite), static_cast<unsigned char>(valueFailed)};
    f.check(nc_put_att_uchar(f.id, f.flags, "flag_masks", NC_UBYTE, 4, masks), "flag_masks");
    // The names are separated by blanks and must stand in the same order as the masks above, since
    // readers pair them by position.
    const std::string meanings = flagText(valueNegative) + " " + flagText(valueNotConverged) + " " + flagText(valueNotFinite) +
                                 " " + flagText(valueFailed);
    f.check(nc_put_att_text(f.id, f.flags, "flag_meanings", meanings.size(), meanings.c_str()), "flag_meanings");
    f.couplingSteps = variable(std::string(columnNameOf(SweepField::couplingSteps)), NC_INT, false, nullptr);
    f.couplingChange = variable(std::string(columnNameOf(SweepField::couplingChange)), NC_DOUBLE, false, &nan);
    f.gridPoints = variable(std::string(columnNameOf(SweepField::gridPoints)), NC_INT, false, nullptr);
    f.gridChange = variable(std::string(columnNameOf(SweepField::gridChange)), NC_DOUBLE, false, &nan);
    f.point = variable(std::string(columnNameOf(SweepField::point)), NC_INT64, false, nullptr);
    for (const auto& [key, value] : grid.fixed) f.check(nc_put_att_double(f.id, NC_GLOBAL, key.c_str(), NC_DOUBLE, 1, &value), key);
    f.check(nc_put_att_text(f.id, NC_GLOBAL, "source", source.size(), source.c_str()), "source");
    f.check(nc_enddef(f.id), "defining");
    for (const auto& [var, values] : coordinates) f.check(nc_put_var_double(f.id, var, values->data()), "writing the coordinates");
}

// Closes a file that close() has not, for instance when an exception ends the run; the status is
// dropped because a destructor must not throw.
SweepNetcdf::~SweepNetcdf() {
    if (file_ && file_->id >= 0) nc_close(file_->id);
}

// Takes the rows of exactly one sweep point, ordered by time with the position turning fastest,
// because they are buffered as they come. Points may arrive in any order, but consecutive ones
// share a write.
void SweepNetcdf::add(std::span<const SweepRow> rows) {
    File& f = *file_;
    if (rows.empty()) return;
    const std::size_t point = rows.front().point;
    if (rows.size() != f.times * f.positions)
        throw NetcdfError(f.path + ": sweep point " + std::to_string(point) + " has " + std::to_string(rows.size()) + " rows, not " +
                          std::to_string(f.times * f.positions));
    // A point joins the buffer only if it follows the last one and does not begin a new run. With
    // runs of 3, point 5 can follow 4, but 6 starts afresh.
    const bool continues = f.buffered() > 0 && point == f.first + f.buffered() && point % f.fastest() != 0;
    if (!continues) {
        f.flush();
        f.first = point;
    }
    for (int k = 0; k < 3; ++k)
        for (const SweepRow& row : rows) f.values[k].push_back(k == 0 ? row.rolling : k == 1 ? row.adherent : row.transmigrated);
    for (const SweepRow& row : rows) f.flagBits.push_back(static_cast<unsigned char>(row.flags));
    // These values belong to the point and are the same in its rows, so the first row supplies
    // them.
    const SweepRow& row = rows.front();
    f.steps.push_back(row.couplingSteps);
    f.grids.push_back(row.gridPoints);
    f.stepChanges.push_back(row.couplingChange);
    f.gridChanges.push_back(row.gridChange);
    f.points.push_back(static_cast<long long>(point));
    if ((point + 1) % f.fastest() == 0) f.flush();
}

void SweepNetcdf::close() {
    File& f = *file_;
    f.flush();
    const int id = f.id;
    // Cleared before the check, so that if closing fails and throws, the destructor does not close
    // the same id again.
    f.id = -1;
    f.check(nc_close(id), "closing");
}

// Parses rows in the column order that sweepRowsText writes. The text must hold rows only, as a
// header line is not told apart; a last line without a newline still counts.
std::vector<SweepRow> sweepRowsOf(const std::string& text) {
    std::vector<SweepRow> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::vector<std::string_view> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        const auto number = [](std::string_view field) {
            double value = noValue;
            // from_chars leaves the value alone when it cannot read a number, so such a field
            // stays NaN, as an empty one does.
            if (!field.empty()) std::from_chars(field.data(), field.data() + field.size(), value);
            return value;
        };
        const auto whole = [](std::string_view field) {
            long long value = 0;
            std::from_chars(field.data(), field.data() + field.size(), value);
            return value;
        };
        // An empty line splits into one empty field, so it has to be skipped before the field
        // count is checked.
        if (line.empty()) continue;
        // The 11 are the columns after the parameters: time, position, three densities, four on
        // coupling and grid, flags and point number. The check also keeps the indexing below
        // within `fields`.
        if (fields.size() != static_cast<std::size_t>(runParameterCount) + 11)
            throw NetcdfError("a row has " + std::to_string(fields.size()) + " fields, not the " +
                              std::to_string(runParameterCount + 11) + " that the netCDF file is made from");
        SweepRow row;
        std::size_t f = 0;
        for (double& p : row.parameters) p = number(fields[f++]);
        row.time = number(fields[f++]);
        row.xStar = number(fields[f++]);
        row.rolling = number(fields[f++]);
        row.adherent = number(fields[f++]);
        row.transmigrated = number(fields[f++]);
        row.couplingSteps = static_cast<std::int32_t>(whole(fields[f++]));
        row.couplingChange = number(fields[f++]);
        row.gridPoints = static_cast<std::int32_t>(whole(fields[f++]));
        row.gridChange = number(fields[f++]);
        row.flags = flagsNamedIn(fields[f++]);
        row.point = static_cast<std::size_t>(whole(fields[f++]));
        rows.push_back(row);
    }
    return rows;
}

} // namespace flowchamber
