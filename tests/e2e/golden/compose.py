#!/usr/bin/env python3
"""Writes the expected console output and results file of the end-to-end runs.

The expected outputs are put together here, line by line, from the program's documented texts
and layouts, independently of the C++ code: a second, plain rendering that the program's real
output is compared with byte for byte. Every case uses capture constants Theta_fr = Theta_cc = 0,
so that no cell ever rolls and every table cell is exactly zero; the numbers of non-trivial runs
are checked against the exact-step reference in the kinetics tests instead.

Run it from this folder: python3 compose.py  (it rewrites the case folders).
"""
import os
import struct


def f32(x):
    """A single-precision constant widened to double."""
    return struct.unpack("f", struct.pack("f", x))[0]


# ---------------------------------------------------------------- line forms
class Out:
    def __init__(self):
        self.console = []
        self.results = []

    # message lines
    @staticmethod
    def message(text=""):
        if len(text) <= 80:
            return [" " + text]
        return [" " + text[i:i + 79] for i in range(0, len(text), 79)]

    def say(self, text=""):
        self.console += self.message(text)

    def file(self, text=""):
        self.results += self.message(text)

    def both(self, text=""):
        self.file(text)
        self.say(text)

    def echo(self, label, value, unit):
        line = label[:40].ljust(40) + fixed(value, 8, 3) + unit[:20].ljust(20)
        self.results.append(line)
        self.console.append(line)

    def count(self, label, n):
        line = label[:40].ljust(40) + str(n).rjust(6)
        self.results.append(line)
        self.console.append(line)


def fixed(value, width, decimals):
    text = "%.*f" % (decimals, value)
    if text.startswith("-") and set(text[1:]) <= set("0."):
        text = text[1:]
    return "*" * width if len(text) > width else text.rjust(width)


# ---------------------------------------------------------------- the example chamber
DATA = [0.005, 1.0, 2.0, 1.0, 1.077, 1.000, 4.25, 0.35, 0.55]
DATA_LABELS = [("Half Flow Chamber Height b:", " inch"), ("Flow Chamber Width w:", " cm"),
               ("Flow Chamber Length L:", " cm"), ("Medium Viscosity:", " cp"),
               ("Cell Density:", " g/ml"), ("Medium Density:", " g/ml"),
               ("Cell Radius a:", " micro-meter"), ("Cell Microvilli length:", " micro-meter"),
               ("Fraction max. occupied area:", " ")]
b = DATA[0] * 0.0254
a = DATA[6] * 1e-6
mu = DATA[3]
rho_c, rho_m = DATA[4] * 1000, DATA[5] * 1000
DT = f32(0.02)


def settling_velocity():
    return (((rho_c - rho_m) * ((a * 2.0) * a)) * f32(9.81)) / ((mu * 9.0) * f32(0.001))


def time_steps(total):
    return int(total / ((2 * b / settling_velocity()) * DT)) + 1


# ---------------------------------------------------------------- dialogue pieces
def set_up(o, run):
    digits = "%02d" % run
    for text in ["If you make a MISTAKE when inputting parameters,",
                 "Please type Ctrl+C to abort the program", "", "******START******",
                 "Please provide a run-number (any #less than 100)"]:
        o.say(text)
    o.file("Run number   " + digits + ":" + "Simulation Result")
    o.say("Output from this run is stored in file:  RUN" + digits + ".TXT")
    o.file()
    o.file("*Default Parameters for Simulation")
    o.file("Flow Chamber Dimension")
    o.say()
    o.say("Flow Chamber Dimension")
    for (label, unit), value in list(zip(DATA_LABELS, DATA))[:3]:
        o.echo(label, value, unit)
    o.both()
    o.both("Cell and Medium properties")
    for (label, unit), value in list(zip(DATA_LABELS, DATA))[3:]:
        o.echo(label, value, unit)
    o.say()
    o.say("If you wish to change the default parameters listed above")
    o.say("Please change them from file DATA.TXT")


def flow_inputs(o, stress, rolling, conc):
    o.say()
    o.say("Please input the simulation variables requested below")
    o.file()
    o.file("*Simulation Variables Input")
    o.say("Shear stress in dyn/cm^2?")
    o.echo("Shear stress:", stress, " dyn/cm^2")
    o.say("Rolling velocity in micro-meter/s?")
    o.echo("Rolling veloicity ur:", rolling, " micro-meter/s")
    o.echo("Shear rate:", (stress * f32(0.1)) / (mu * f32(0.001)), " /s")
    o.say("Inlet cell conc. in million cells/ml?")
    o.say("Example, for 2x10^5 cells/ml, please input 0.2")
    o.echo("Inlet cell conc. Cb:", conc, " million cells/ml")
    o.say()


def introduction(o, conc):
    o.say()
    o.say("To format the output file as discussed in themanuscript you must choose two of the following parameters/variables:")
    o.say("t, x, Pfr, Pra, Pcc, Par, Prf")
    o.say()
    o.say("These two parameters/variables can be varied over a resonable range. Once you have selected the parameters to vary, the program will ask you specific questions in order to assign the minimum and maximum values of the parameters. In order to limit the output file to a reasonable size, the results file will only provide cell rolling, adhesion and transmigration data for 10 different values for each variable at equal intervals.")
    o.say()
    o.echo("Inlet cell conc. Cb:", ((conc * 1e6) * 1e6) * 1e-12, " million cells/ml")
    o.say("The other five parameters/variables must be assigned fixed values, i.e. they cannot be varied during the simulation")
    o.say()
    o.say("See manuscript for details or just try a run!")
    o.say()


def yes_no(o, question, capital=False):
    o.say(question)
    o.say("If YES, input 1" if capital else "if YES, input 1")
    o.say("If NO, input 0" if capital else "if NO, input 0")


def time_block(o, swept, total):
    yes_no(o, "Is t one of the variables you wish to change?")
    o.say()
    o.say("How long is the flow chamber run, in second?")
    o.echo("Total time:", total, " sec.")
    o.file()
    o.say()
    if swept:
        o.say("You have decided to output data as a function of variable t")
        o.say()
    else:
        o.say("You have decided not to obtain output as a function of t")
        o.say("Only the result at the end of the flow chamber run  will be output")
        o.say()


def position_block(o, swept):
    yes_no(o, "Is x one of the variables you wish to change?")
    o.say()
    if swept:
        o.say("You have decided to output data as a function of variable x")
        o.say()
    else:
        o.say("You have decided not to obtain output as a function of x")
        o.say("Only the result at the center of the flow chamber run  will be output (i.e. x*=0.5)")
        o.say()


UNITS = {"Theta_fr": " /m", "Theta_ra": " /m", "Theta_cc": "", "Theta_ar": " /s", "Theta_rf": " /m"}
FIX_PROMPTS = {"Theta_fr": "Please provide Theta_fr value (/m)", "Theta_ra": "Please provide Theta_ra value (/m)",
               "Theta_cc": "Please provide Theta_cc value", "Theta_ar": "Please provide Theta_ar value (/s)",
               "Theta_rf": "Please provide Theta_rf value (/m)"}


def fix(o, name, value, prompt=None):
    o.say(prompt or FIX_PROMPTS[name])
    o.echo(name + "=", value, UNITS[name])


def interval_text(name):
    return ("You need to set the interval over which " + name + " will be varied. For this, please choose the initial/lowest "
            + name + " value and the increment below. Remember that the maximum " + name
            + " value will be =initial value+9*increment")


def rng(o, name, first, inc, chosen, initial_prompt, increment_prompt, increment_label, increment_unit, blank=False):
    if chosen:
        o.say("You have chosen " + name + " as a variable")
    o.say(interval_text(name))
    o.say(initial_prompt)
    o.say(increment_prompt)
    if blank:
        o.say()
    o.echo(name + "0=", first, UNITS[name])
    o.echo(increment_label, inc, increment_unit)
    o.count("Total number of " + name + " values=", 10)


def decline(o, name, value, still):
    o.say("You still have to choose %s to change" % still)
    o.say()
    yes_no(o, "Do you wish to choose " + name + " as an output variable?")
    o.say()
    o.say("You have decided not to choose " + name + " as a variable")
    o.say()
    fix(o, name, value)


def transmigration(o, time):
    yes_no(o, "Does the system have transmigration?")
    if time is None:
        o.both("No transmigration")
    else:
        o.say("Input the time taken for adherent cells to transmigrate, (s)")
        o.echo("Time for transmigration:", time, "s")


# ---------------------------------------------------------------- computation and report
def progress(o, percents):
    for p in percents:
        o.console.append(str(p).rjust(12) + "% completed......")


def tables(o, row_label, rows, column_label, columns, with_transmigration):
    o.file()
    o.file("*Simulation Results:")
    o.file()
    titles = ["Table I: Rolling Cell Density (cells/cm^2)", "Table II: Total Adherent Cell Density (cells/cm^2)"]
    if with_transmigration:
        titles.append("Table III: Total Transmigration Cell Density (cells/cm^2)")
    for title in titles:
        o.file(title)
        o.file("-" * 44 + ">" + column_label.ljust(15))
        o.results.append("|".rjust(15) + "p1\\p2".rjust(15) + fixed(columns[0], 15, 2)
                         + "".join(fixed(c, 15, 3) for c in columns[1:]))
        for i, r in enumerate(rows):
            first = "|".rjust(15) if i < 8 else ("V".rjust(15) if i == 8 else row_label.ljust(15))
            o.results.append(first + fixed(r, 15, 2) + fixed(0.0, 15, 3) * 10)
        o.file()
    if not with_transmigration:
        o.file("No transmigration cells since it takes infinite time")
    o.file()
    o.file("*End")


def write_case(name, answers, o, run):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "answers"), "w", newline="\n") as f:
        f.write("".join(str(x) + "\n" for x in answers))
    with open(os.path.join(folder, "console.txt"), "w", newline="\n") as f:
        f.write("".join(line + "\n" for line in o.console))
    with open(os.path.join(folder, "RUN%02d.TXT" % run), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in o.results))


def x_values():
    return [k * f32(0.1) for k in range(1, 11)]


def case_time_and_position():
    """t and x swept: every rate constant fixed; progress at each recorded time; transmigration."""
    run, total = 11, 20.0
    o = Out()
    set_up(o, run)
    flow_inputs(o, 2.0, 5.0, 1.0)
    introduction(o, 1.0)
    time_block(o, True, total)
    position_block(o, True)
    o.say("You have already chosen two variables")
    o.say("You now need to fix all the frequency numbers")
    o.say()
    for name, value in [("Theta_fr", 0), ("Theta_ra", 100), ("Theta_cc", 0), ("Theta_ar", 0.01), ("Theta_rf", 50)]:
        fix(o, name, value)
    transmigration(o, 600.0)
    n = time_steps(total)
    interval = n // 10
    progress(o, [10 * j for j in range(1, 11)])
    o.say("DONE")
    vs = settling_velocity()
    times = [(((2 * j * interval) * b) / vs) * DT for j in range(1, 11)]
    tables(o, "time(s)", times, "x*", x_values(), True)
    write_case("time_and_position", [run, 2, 5, 1, 1, total, 1, 0, 100, 0, 0.01, 50, 1, 600], o, run)


def case_two_rate_constants():
    """Theta_ra and Theta_ar swept, the second chosen at the capital-If question; no transmigration."""
    run, total = 7, 30.0
    o = Out()
    set_up(o, run)
    flow_inputs(o, 2.0, 5.0, 1.0)
    introduction(o, 1.0)
    time_block(o, False, total)
    position_block(o, False)
    decline(o, "Theta_fr", 0, "two parameters/variables")
    o.say("You still have to choose two parameters/variables to change")
    o.say()
    yes_no(o, "Do you wish to choose Theta_ra as an output variable?")
    o.say()
    rng(o, "Theta_ra", 10, 10, True, "Set the initial Theta_ra value (/m)", "Increment for Theta_ra value (/m)",
        "increment Theta_ra=", " /m")
    o.say()
    decline(o, "Theta_cc", 0, "one parameter/variable")
    o.say("You still have to choose one parameter/variable to change")
    o.say()
    yes_no(o, "Do you wish to choose Theta_ar as an output variable?", capital=True)
    o.say()
    rng(o, "Theta_ar", 0.001, 0.001, True, "Set the initial Theta_ar value (/s)", "Inrement for Theta_ar value (/s)",
        "increment Theta_ar=", " /s")
    fix(o, "Theta_rf", 20)
    transmigration(o, None)
    progress(o, [10 * j for j in range(1, 11)])
    o.say("DONE")
    tables(o, "theta_ra(/m)", [10 + 10 * k for k in range(10)], "theta_ar(/s)",
           [(k * 0.001) + 0.001 for k in range(10)], False)
    write_case("two_rate_constants", [run, 2, 5, 1, 0, total, 0, 0, 0, 1, 10, 10, 0, 0, 1, 0.001, 0.001, 20, 0],
               o, run)


def case_last_two_frequencies():
    """Every question declined: Theta_ar and Theta_rf swept as a pair without being asked."""
    run, total = 0, 12.5
    o = Out()
    set_up(o, run)
    flow_inputs(o, 2.0, 5.0, 0.2)
    introduction(o, 0.2)
    time_block(o, False, total)
    position_block(o, False)
    decline(o, "Theta_fr", 0, "two parameters/variables")
    decline(o, "Theta_ra", 5, "two parameters/variables")
    o.say()
    decline(o, "Theta_cc", 0, "two parameters/variables")
    o.say("You need to change the last two frequencies")
    o.say()
    rng(o, "Theta_ar", 0.0, 0.002, False, "Set the initial theta_ar value (/s)", "Interval between theta_ar value (/s)",
        "Increment Theta_ar=", "  /s", blank=True)
    rng(o, "Theta_rf", 100, -10, False, "Set the initial Theta_rf value, (/m)", "Increment for Theta_rf value, (/m)",
        "Increment Theta_rf=", " /m")
    transmigration(o, 300.0)
    progress(o, [10 * j for j in range(1, 11)])
    o.say("DONE")
    tables(o, "theta_ar(/s)", [(k * 0.002) + 0.0 for k in range(10)], "theta_rf(/m)",
           [(k * -10.0) + 100 for k in range(10)], True)
    write_case("last_two_frequencies", [run, 2, 5, 0.2, 0, total, 0, 0, 0, 0, 5, 0, 0, 0, 0.002, 100, -10, 1, 300],
               o, run)


def case_position_and_forced_theta_rf():
    """x swept; Theta_ar declined as the second variable, so Theta_rf is swept without a question."""
    run, total = 99, 8.0
    o = Out()
    set_up(o, run)
    flow_inputs(o, 2.0, 5.0, 1.0)
    introduction(o, 1.0)
    time_block(o, False, total)
    position_block(o, True)
    decline(o, "Theta_fr", 0, "one parameter/variable")
    decline(o, "Theta_ra", 50, "one parameter/variable")
    o.say()
    decline(o, "Theta_cc", 0, "one parameter/variable")
    o.say("You still have to choose one parameter/variable to change")
    o.say()
    yes_no(o, "Do you wish to choose Theta_ar as an output variable?", capital=True)
    o.say()
    fix(o, "Theta_ar", 0.01)
    rng(o, "Theta_rf", 0, 25, True, "Set the initial Theta_rf value (/m)", "Increment for Theta_rf value (/m)",
        "Increment Theta_rf=", " /m")
    transmigration(o, None)
    progress(o, [10 * j for j in range(1, 11)])
    o.say("DONE")
    tables(o, "x*", x_values(), "theta_rf(/m)", [(k * 25.0) + 0 for k in range(10)], False)
    write_case("position_and_forced_theta_rf", [run, 2, 5, 1, 0, total, 1, 0, 0, 0, 50, 0, 0, 0, 0.01, 0, 25, 0],
               o, run)


if __name__ == "__main__":
    case_time_and_position()
    case_two_rate_constants()
    case_last_two_frequencies()
    case_position_and_forced_theta_rf()
