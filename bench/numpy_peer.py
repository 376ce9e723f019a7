#!/usr/bin/env python3
"""The sweep of a run config as numpy computes it: every sweep point advanced at once.

    /usr/bin/python3 bench/numpy_peer.py CONFIG.toml [--out FILE.csv | --no-csv] [--chunk N]

A yardstick for flowchamber-sweep, written from the model's equations (docs/model.md) with numpy
and scipy only: the dialogue's 11 grid points, one exchange per time step and exact steps. Per
system and flow, E = exp(M h) and P = int_0^h exp(M s) ds come from one exponential of the
augmented matrix [[M, I], [0, 0]] h; each time step then advances the states of all sweep points
as columns of one matrix, z = E z + P c, and the exchanges between the populations are updated as
arrays over the grid points and the sweep points. Only Python loops over time steps (and over the
flow conditions of a sweep) remain.

It reads the configs flowchamber-sweep reads, as far as this model goes: [chamber] or data_file,
[flow], [rates], [sweep] (lists or {first, step, count}), and from [run] total_time_s and
positions; grid_points must be 11, coupling_steps 1, and the times the dialogue's ten recorded
ones. It writes the same CSV columns (the values within rounding of the tool's, not to the byte).
"""

from __future__ import annotations

import argparse
import itertools
import pathlib
import sys
import time
import tomllib

import numpy as np
import scipy.linalg

GRID = 11  # the dialogue's points along the chamber, x* = 0, 0.1 ... 1
UNKNOWNS = GRID - 1  # the inlet (x* = 0) is held at its value, not integrated


def single(value: float) -> float:
    """The model's physical constants are single-precision values, widened to double as they stand."""
    return float(np.float32(value))


G = single(9.81)
PI = single(3.14)
ENCOUNTER = single(0.947765)
LN2 = single(0.693)
STEP = single(0.02)  # the time step in scaled time tau = t vs / (2b)

RATE_KEYS = ("theta_fr_per_m", "theta_ra_per_m", "theta_cc", "theta_ar_per_s", "theta_rf_per_m",
             "transmigration_time_s")
FLOW_KEYS = ("shear_stress_dyn_per_cm2", "rolling_velocity_um_per_s", "inlet_concentration_million_per_ml")
PARAMETER_KEYS = RATE_KEYS + FLOW_KEYS
CHAMBER_KEYS = ("half_height_inch", "width_cm", "length_cm", "viscosity_cp", "cell_density_g_per_ml",
                "medium_density_g_per_ml", "cell_radius_um", "microvilli_length_um", "max_occupied_fraction")
CSV_HEADER = (",".join(PARAMETER_KEYS) + ",time_s,x_star,rolling_cells_per_cm2,adherent_cells_per_cm2,"
              "transmigrated_cells_per_cm2,coupling_steps,coupling_change,grid_points,grid_change,flags,sweep_point\n")


# Seconds spent, for --timing: the products z = [E P] [z; c] (with the contact band's settling in).
SPENT = {"products": 0.0}


class PeerError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# The config

def read_data_file(path: pathlib.Path) -> dict:
    """DATA.TXT: the nine chamber values, one a line, each the line's first item."""
    values = []
    for line in path.read_text().splitlines():
        item = line.strip().replace(",", " ").replace("/", " ").split()
        if item:
            values.append(float(item[0]))
        if len(values) == len(CHAMBER_KEYS):
            break
    if len(values) != len(CHAMBER_KEYS):
        raise PeerError(f"{path}: fewer than nine chamber values")
    return dict(zip(CHAMBER_KEYS, values))


def sweep_values(given) -> list[float]:
    if isinstance(given, dict):
        first, step, count = float(given["first"]), float(given["step"]), int(given["count"])
        return [(k - 1.0) * step + first for k in range(1, count + 1)]
    return [float(v) for v in given]


def read_config(path: str) -> dict:
    path = pathlib.Path(path)
    config = tomllib.loads(path.read_text())
    if "data_file" in config:
        chamber = read_data_file(path.parent / config["data_file"])
    else:
        chamber = {k: float(config["chamber"][k]) for k in CHAMBER_KEYS}
    run = config.get("run", {})
    if run.get("grid_points") != 11 or run.get("coupling_steps") != 1:
        raise PeerError("the peer computes grid_points = 11 with coupling_steps = 1 only")
    if run.get("engine", "exact") != "exact" or "times_s" in run:
        raise PeerError("the peer computes the exact steps at the dialogue's recorded times only")
    base = {**config.get("flow", {}), **config.get("rates", {})}
    sweep = config.get("sweep", {})
    for key in list(base) + list(sweep):
        if key not in PARAMETER_KEYS:
            raise PeerError(f"{key} is not a parameter the peer knows")
    axes = [sweep_values(sweep[k]) for k in sweep]
    swept = list(sweep)
    points = []
    for combination in itertools.product(*axes):  # the last key turns fastest
        values = {k: float(v) for k, v in base.items()}
        values.update(zip(swept, combination))
        points.append([values.get(k, np.nan) for k in PARAMETER_KEYS])
    positions = [float(x) for x in run.get("positions", [k / 10 for k in range(1, 11)])]
    return {"chamber": chamber, "total_time": float(run["total_time_s"]),
            "parameters": np.array(points, dtype=float), "positions": positions}


# ---------------------------------------------------------------------------------------------
# The chamber and the flow in SI units, and the landing flux

def chamber_in_si(c: dict) -> dict:
    centimetre = single(0.01)
    a = c["cell_radius_um"] * 1e-6
    viscosity = c["viscosity_cp"]
    density_difference = c["cell_density_g_per_ml"] * 1000.0 - c["medium_density_g_per_ml"] * 1000.0
    return {
        "b": c["half_height_inch"] * 0.0254, "w": c["width_cm"] * centimetre, "L": c["length_cm"] * centimetre,
        "mu": viscosity, "a": a, "lm": c["microvilli_length_um"] * 1e-6, "fmax": c["max_occupied_fraction"],
        # Stokes settling of a sphere of radius a
        "vs": (density_difference * (2.0 * a * a) * G) / (viscosity * 9.0 * single(0.001)),
    }


def landing_flux(ch: dict, S: float, Cb: float) -> np.ndarray:
    """Cells per second landing in the near-wall band over each segment of the floor (11 values)."""
    a, lm, b, w, L, vs = ch["a"], ch["lm"], ch["b"], ch["w"], ch["L"], ch["vs"]
    E = 4.0 * a + lm  # below it simple shear, above it the channel profile
    top = 2.0 * b
    dh = a * 0.001
    # The heights of the backward climb of a settling cell from the band's top, by repeated addition.
    count = int((top - (3.0 * a + lm)) / dh) + 3
    heights = np.cumsum(np.concatenate(([3.0 * a + lm], np.full(count, dh))))
    heights = heights[: np.searchsorted(heights, top, side="left") + 1]  # up to the first at the plate
    hc, hn = heights[:-2], heights[1:-1]  # the steps that end below the top plate
    Qv = (2.0 * b * b * w * S) / 3.0
    near = (hn < E)
    rise = (hn * hn - hc * hc) * 0.5 + (hn - hc) * a
    squares = hn * hn - hc * hc
    with np.errstate(divide="ignore", invalid="ignore"):
        bulk_integral = ((hc * hc * hc - hn * hn * hn) - squares * a + squares * 3.0 * b + (hn - hc) * (a * 6.0 * b - a * a * 3.0)
                         + (a * a * 6.0 * b - a * a * a * 3.0) * np.log((hn - a) / (hc - a)))
    travel = np.where(near, rise * (Qv * 3.0) / (2.0 * b * b * w * vs),
                      bulk_integral * Qv / (b * b * b * (vs * 4.0) * w))
    stop = a * single(0.001)
    h = np.zeros(GRID)
    spacing = L / (GRID - 1)
    for i in range(1, GRID):
        left = np.subtract.accumulate(np.concatenate(([i * spacing], travel)))[1:]
        reached = np.flatnonzero(left < stop)
        h[i] = hn[reached[0]] if reached.size else heights[-2]

    def inlet_flux_below(y):
        p = w * Cb * S
        c = lm + a
        if y <= c:
            return 0.0
        if y < E:
            return (y * y * 0.5 - c * c * 0.5) * p
        return (E * E / 2 - c * c / 2) * p + (E * E * E / 6 / b + ((y * y / 2 - y * y * y / 6 / b) - E * E / 2)) * p

    q = np.array([inlet_flux_below(y) for y in h])
    return np.concatenate(([0.0], np.diff(q)))


# ---------------------------------------------------------------------------------------------
# The transport equations as z' = M z + c on the grid points 2 ... 11, and their exact steps

def slope_matrix() -> np.ndarray:
    """d/dx* on spacing 0.1: central at point 2, then second order looking back toward the inlet."""
    h = 1.0 / (GRID - 1)
    D = np.zeros((GRID, GRID))
    D[1, 2], D[1, 0] = 1 / (2 * h), -1 / (2 * h)
    for i in range(2, GRID):
        D[i, i], D[i, i - 1], D[i, i - 2] = 3 / (2 * h), -4 / (2 * h), 1 / (2 * h)
    return D[1:]  # rows of the points 2 ... 11; column 0 is the inlet


def exact_step(M: np.ndarray, h: float) -> tuple[np.ndarray, np.ndarray]:
    m = M.shape[0]
    augmented = np.zeros((2 * m, 2 * m))
    augmented[:m, :m] = M * h
    augmented[:m, m:] = np.eye(m) * h
    exponential = scipy.linalg.expm(augmented)
    return exponential[:m, :m], exponential[:m, m:]


class Flow:
    """What one flow condition (shear stress, rolling velocity, inlet concentration) fixes."""

    def __init__(self, ch: dict, shear_stress: float, rolling_um: float, inlet_million: float):
        a, lm, b, L, vs = ch["a"], ch["lm"], ch["b"], ch["L"], ch["vs"]
        self.S = (shear_stress * single(0.1)) / (ch["mu"] * single(0.001))
        self.ur = rolling_um * 1e-6
        self.Cb = inlet_million * 1e6 * 1e6
        U1 = (2.0 * a + lm) * self.S
        self.U2 = (a + lm / 2.0) * self.S
        K = lm / (a + lm)
        D = slope_matrix()
        inlet, Dz = D[:, 0], D[:, 1:]
        eye = np.eye(UNKNOWNS)
        # near-wall band: carried at U1, settling on into the contact band and caught by bound cells
        # (-(b/a)(K Y1 + Fcc1)), fed by the landing cells spread over a segment's floor and 2a
        A1 = -(2.0 * b * U1) / (vs * L)
        self.B1 = -b / a
        M1 = A1 * Dz + self.B1 * K * eye
        landing = landing_flux(ch, self.S, self.Cb)[1:]
        self.c1_fixed = landing * ((GRID - 1) * 2.0 * b) / (2.0 * a * L * ch["w"] * vs * self.Cb) + A1 * inlet
        # contact band: carried at U2, settling in from the near-wall band, exchanges with the floor
        A2 = -(2.0 * b * self.U2) / (vs * L)
        M2 = A2 * Dz
        self.settling = K * 2.0 * b / lm
        self.B2 = -2.0 * b / lm
        self.c2_fixed = A2 * inlet
        # rolling cells: carried at ur, none at the inlet
        A3 = -(2.0 * b * self.ur) / (vs * L)
        M3 = A3 * Dz
        self.C3 = 2.0 * b / a
        self.steps = [exact_step(M, STEP) for M in (M1, M2, M3)]


# ---------------------------------------------------------------------------------------------
# The run: every sweep point of a flow side by side

def run_points(ch: dict, flow: Flow, rates: np.ndarray, steps: int, recorded: list[int], grid_rows: list[int]):
    """Rolling, adherent and transmigrated cells per cm^2, shape (3, points, times, positions)."""
    a, lm, b, vs, fmax = ch["a"], ch["lm"], ch["b"], ch["vs"], ch["fmax"]
    fr, ra, cc, ar, rf, tm = rates.T
    n = rates.shape[0]
    Cb, U2, ur = flow.Cb, flow.U2, flow.ur
    seconds = STEP * 2.0 * b / vs  # the time step in seconds
    transmigration = np.where(np.isnan(tm), 0.0, LN2 / np.where(np.isnan(tm), 1.0, tm))
    # The exchange terms as factors of the states (per sweep point, a row broadcast over the grid).
    capture = U2 * lm * fr / vs  # Ffr = f U2 lm Theta_fr Y2 / vs
    release = ur * a * rf / vs  # Frf
    adhesion = ur * a * ra / vs  # Fra
    leaving = (ar + transmigration) * seconds  # Far and Ftm over a step
    migrating = transmigration * seconds
    cover = a * a * Cb * PI / fmax  # share of the floor per unit of scaled bound density
    near_reach = ENCOUNTER * (4.0 * a * a * flow.S) * (a + PI * (a + lm) / 2.0)  # R1
    near_capture = cc * Cb * near_reach / vs  # Fcc1 = f Theta_cc nb R1 Y1c / vs
    contact_capture = cc * Cb * (4.0 * a * lm) * U2 / vs  # Fcc2 = f Theta_cc nb 4 a lm U2 Y2 / vs

    # Each system's unknowns above their forcing, so that one product advances them: z = [E P] [z; c].
    # Two such stacks per system, read and written in turn from one time step to the next.
    EP = [np.ascontiguousarray(np.hstack(step)) for step in flow.steps]
    shape = (UNKNOWNS, n)
    stacks = [[np.zeros((2 * UNKNOWNS, n)) for _ in range(3)] for _ in range(2)]
    fixed1 = flow.c1_fixed[:, None]
    fixed2 = flow.c2_fixed[:, None]
    stacks[0][0][UNKNOWNS:] = fixed1  # an empty chamber: every exchange term 0
    exchange2 = np.empty(shape)  # the contact band's forcing apart from the cells settling in
    exchange2[:] = fixed2
    adherent, transmigrated = np.zeros(shape), np.zeros(shape)
    bound, free, t1, t2, t3 = (np.empty(shape) for _ in range(5))
    kept = 1.0 - leaving  # of the adherent cells over a step
    migrating_any = bool(np.any(migrating != 0.0))

    out = np.empty((3, len(recorded), len(grid_rows), n))
    record = {step: k for k, step in enumerate(recorded)}
    for step in range(1, steps + 1):
        near0, contact0, rolling0 = stacks[(step - 1) % 2]
        near, contact, rolling = stacks[step % 2]
        Y1, c1 = near[:UNKNOWNS], near[UNKNOWNS:]
        Y2, Y3, c3 = contact[:UNKNOWNS], rolling[:UNKNOWNS], rolling[UNKNOWNS:]
        # the three systems in turn; the contact band sees the near-wall band as it has just become
        started = time.perf_counter()
        np.matmul(EP[0], near0, out=Y1)
        c2 = contact0[UNKNOWNS:]
        np.multiply(Y1, flow.settling, out=c2)
        c2 += exchange2
        np.matmul(EP[1], contact0, out=Y2)
        np.matmul(EP[2], rolling0, out=Y3)
        SPENT["products"] += time.perf_counter() - started

        # The exchanges after the step, at every grid point of every sweep point at once. Capture
        # into rolling sees the floor before this step's new adherent cells.
        np.multiply(Y3, a, out=t3)  # a Y3
        np.multiply(adherent, vs, out=bound)
        bound += t3
        np.multiply(bound, cover, out=free)
        np.subtract(1.0, free, out=free)
        np.multiply(Y2, capture, out=t1)
        t1 *= free  # Ffr
        np.multiply(Y3, release, out=t2)  # Frf
        np.subtract(t1, t2, out=exchange2)  # Ffr - Frf, then + Fcc2
        np.multiply(adherent, ar, out=c3)  # Far
        np.multiply(Y3, adhesion, out=t1)  # Fra
        c3 -= t1
        # Adh and Trm over the step's length in seconds
        if migrating_any:
            np.multiply(adherent, migrating, out=t2)
            transmigrated += t2
        adherent *= kept
        t1 *= seconds
        adherent += t1
        # Collisions with bound cells see the floor with this step's new adherent cells.
        np.multiply(adherent, vs, out=bound)
        bound += t3
        np.multiply(bound, cover, out=free)
        np.subtract(1.0, free, out=free)
        free *= bound  # f nb / Cb
        np.multiply(Y2, contact_capture, out=t2)
        t2 *= free  # Fcc2
        exchange2 += t2  # Ffr + Fcc2 - Frf
        np.multiply(Y1, near_capture, out=t1)
        t1 *= free  # Fcc1
        np.multiply(t1, flow.B1, out=c1)
        c1 += fixed1
        c3 += t1
        c3 += exchange2  # Ffr + Fcc1 + Fcc2 - Frf - Fra + Far
        c3 *= flow.C3
        exchange2 *= flow.B2
        exchange2 += fixed2

        k = record.get(step)
        if k is not None:
            out[0, k] = Y3[grid_rows]
            out[1, k] = adherent[grid_rows]
            out[2, k] = transmigrated[grid_rows]
    out[0] *= Cb * a * 1e-4
    out[1:] *= Cb * vs * 1e-4
    return out.transpose(0, 3, 1, 2)


def compute(config: dict, chunk: int = 2048):
    """The densities of every sweep point (3, points, times, positions), the times and positions."""
    ch = chamber_in_si(config["chamber"])
    step_seconds = (2.0 * ch["b"] / ch["vs"]) * STEP
    steps = int(np.trunc(config["total_time"] / step_seconds)) + 1
    interval = steps // 10
    if interval == 0:
        raise PeerError("the run is too short for the ten recorded times")
    recorded = [j * interval for j in range(1, 11)]
    times = [((2.0 * step * ch["b"]) / ch["vs"]) * STEP for step in recorded]
    grid_points = [int(round(x * 10)) for x in config["positions"]]  # 0 is the inlet
    if 0 in grid_points:
        raise PeerError("the peer reports the positions 0.1 ... 1 only")
    rows = [g - 1 for g in grid_points]  # the unknowns start at grid point 2
    parameters = config["parameters"]
    values = np.empty((3, len(parameters), len(times), len(rows)))
    flows = {}
    for k, key in enumerate(map(tuple, parameters[:, 6:9])):
        flows.setdefault(key, []).append(k)
    for key, members in flows.items():
        flow = Flow(ch, *key)
        members = np.array(members)
        size = chunk if chunk > 0 else len(members)
        for start in range(0, len(members), size):
            part = members[start:start + size]
            values[:, part] = run_points(ch, flow, parameters[part, :6], steps, recorded, rows)
    return values, np.array(times), np.array(config["positions"])


# ---------------------------------------------------------------------------------------------
# The CSV

def shortest(value: float) -> str:
    if value != value:
        return ""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def flags_of(values: np.ndarray, parameters: np.ndarray) -> np.ndarray:
    """'negative' where a density lies below a millionth of its point's largest of that kind."""
    kinds = values.copy()
    kinds[2][np.isnan(parameters[:, 5])] = 0.0  # no transmigration: not a kind of the point
    largest = np.abs(np.nan_to_num(kinds, nan=0.0, posinf=0.0, neginf=0.0)).max(axis=(2, 3), keepdims=True)
    negative = (kinds < -1e-6 * largest).any(axis=0)
    not_finite = (~np.isfinite(kinds)).any(axis=0)
    return np.where(not_finite, "not_finite", np.where(negative, "negative", ""))


def write_csv(out, values: np.ndarray, times: np.ndarray, positions: np.ndarray, parameters: np.ndarray):
    out.write(CSV_HEADER)
    points = values.shape[1]
    per_point = len(times) * len(positions)
    flags = flags_of(values, parameters).reshape(points, per_point).tolist()
    leads = [shortest(t) + "," + shortest(x) + "," for t in times for x in positions]
    # The densities as text all at once, each row then joined from its pieces.
    rolling = list(map(repr, values[0].ravel().tolist()))
    adherent = list(map(repr, values[1].ravel().tolist()))
    migrated = list(map(repr, values[2].ravel().tolist()))
    comma, empty = [","] * per_point, [""] * per_point
    for point in range(points):
        prefix = ",".join(shortest(v) for v in parameters[point]) + ","
        at = slice(point * per_point, (point + 1) * per_point)
        third = migrated[at] if not np.isnan(parameters[point, 5]) else empty
        ends = [f",1,,11,,{flag},{point}\n" for flag in flags[point]]
        out.write("".join(map("".join, zip([prefix + lead for lead in leads], rolling[at], comma, adherent[at], comma,
                                           third, ends))))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config")
    parser.add_argument("--out", help="the CSV to write (default: the standard output)")
    parser.add_argument("--no-csv", action="store_true", help="compute only, write nothing")
    parser.add_argument("--chunk", type=int, default=2048,
                        help="sweep points advanced together, a block that stays in the caches (0: all of a flow)")
    parser.add_argument("--timing", action="store_true", help="say on stderr where the time went")
    args = parser.parse_args()
    started = time.perf_counter()
    try:
        config = read_config(args.config)
        values, times, positions = compute(config, args.chunk)
    except KeyError as error:
        print(f"numpy_peer: {args.config}: {error} is missing", file=sys.stderr)
        return 2
    except (PeerError, ValueError, OSError) as error:
        print(f"numpy_peer: {args.config}: {error}", file=sys.stderr)
        return 2
    computed = time.perf_counter()
    if not args.no_csv:
        if args.out:
            with open(args.out, "w", buffering=1 << 20) as out:
                write_csv(out, values, times, positions, config["parameters"])
        else:
            write_csv(sys.stdout, values, times, positions, config["parameters"])
    if args.timing:
        print(f"numpy_peer: computing {computed - started:.3f} s (the products z = [E P] [z; c] "
              f"{SPENT['products']:.3f} s), CSV {time.perf_counter() - computed:.3f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
