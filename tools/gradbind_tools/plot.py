"""gradbind-plot: one figure per group of result tables, and a report page.

Every figure carries the run's key parameters in its title; values that the
program could not print (asterisks) or that are not finite are left out of
the lines as gaps, and a note under the figure says where and how many."""

import math
import os
from dataclasses import dataclass, field

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
import numpy as np  # noqa: E402

from . import report, snapshots  # noqa: E402
from .common import ArgumentParser, ToolError, read_run_record, replacing  # noqa: E402
from .initial import initial_profiles  # noqa: E402
from .labels import TickLabels, value_text, wrap_items  # noqa: E402
from .tables import RunTables, Table, plottable  # noqa: E402


def relative_drift(y):
    """(M(t) - M(0)) / M(0) of an amount series."""
    if len(y) == 0 or not math.isfinite(y[0]) or y[0] == 0.0:
        return np.full_like(y, math.nan)
    return (y - y[0]) / y[0]


@dataclass
class Series:
    table: str
    label: str
    transform: object = None
    style: dict = field(default_factory=dict)


@dataclass
class Panel:
    """A panel draws every table of the run whose value column is one of
    `quantities` (its name in run.json's table list) and whose `of` passes
    `select`; each line is labelled by `label(quantity, of)`."""
    title: str
    xlabel: str
    ylabel: str
    quantities: tuple
    select: object = None
    transform: object = None
    label: object = None
    style: object = None
    series: list = field(default_factory=list)  # the run's tables, filled in by panels_of
    legend: dict = field(default_factory=dict)  # where the legend goes, if not "best"
    initial: bool = False  # profiles drawn over their initial ones, dashed


@dataclass
class Group:
    name: str       # file name of the figure
    title: str
    panels: list
    caption: object = None  # what the figure shows that its lines do not say, or
                            # caption(tables) -> that text


def _is_total(of):
    return of.startswith("total ")


def _energy_label(quantity, of):
    return {"diffusion": "diffusive"}.get(of, of)


def _energy_style(quantity, of):
    style = {"color": {"diffusion": "C0", "reaction": "C1", "total": "C2"}.get(of, "C3")}
    return {**style, **TOTAL_STYLE} if of == "total" else style


def _dual_caption(tables):
    """Why the reaction's curves are what they are: zero at the binding
    equilibrium the run keeps when the rate constants agree with kd."""
    reaction = [t for t in (tables.get("Dual_R.txt"), tables.get("dualR_xpos.txt")) if t]
    if reaction and all(np.all(t.y[np.isfinite(t.y)] == 0.0) for t in reaction):
        return ("The reaction curves are zero: binding is at equilibrium at every point, where "
                "the forward and backward mass-action rates of the reaction are equal.")
    return ("The reaction curves take the rate constants k1, k2 of input_reaction.txt at the "
            "binding equilibrium of kd that the run keeps: the forward and backward rates are "
            "equal there, and the curves zero, only when k2/k1 = kd.")


def deviation_from_one(y):
    """Q/K - 1: how far binding is from equilibrium."""
    return y - 1.0


# The model's energy balance is not a table: run.json keeps a sample of its
# states under energy_balance.series, named here "run.json:<column>".
BALANCE = "run.json:"


class RunSources(RunTables):
    """The tables of a run folder and the balance series of its record."""

    def __init__(self, folder, record):
        super().__init__(folder)
        balance = (record or {}).get("energy_balance") or {}
        self._series = balance.get("series") or {}
        # The energy exchanged through the ends is 0 with closed ends: not drawn.
        if (record or {}).get("ends") != "reservoir":
            self._series = {k: v for k, v in self._series.items() if k != "exchanged"}

    def _column(self, name):
        values = [math.nan if v is None else v for v in self._series.get(name) or []]
        return np.array(values, dtype=float)

    def get(self, name):
        if not name.startswith(BALANCE):
            return super().get(name)
        t, y = self._column("t"), self._column(name[len(BALANCE):])
        if len(t) == 0 or len(t) != len(y):
            return None
        return Table(name, t, y, 0, int(np.sum(~np.isfinite(y))), 0)

    def exists(self, name):
        if not name.startswith(BALANCE):
            return super().exists(name)
        return len(self._column("t")) > 0


# The totals are the sums of their parts and lie on the larger one where the
# other is small: drawn wide and pale beneath the parts, so both are seen.
TOTAL_STYLE = {"linewidth": 4.0, "alpha": 0.45, "zorder": 1}


T, X = "time $t$", "position $x$"

GROUPS = [
    Group("profiles", "Final concentration profiles", [
        Panel("Totals", X, "concentration $c$", ("concentration",), _is_total, initial=True),
        Panel("Species", X, "concentration $c$", ("concentration",),
              lambda of: not _is_total(of), initial=True),
    ]),
    Group("mass", "Mass conservation", [
        Panel("Relative drift of the amounts", T, r"$(M(t) - M(0))\,/\,M(0)$", ("amount",),
              transform=relative_drift),
    ]),
    Group("shift", "Chemotactic shift", [
        Panel("Centre of mass of total P from the middle", T,
              r"shift $|\bar{x}_{P_t} - w/2|$", ("shift",)),
    ]),
    Group("potentials", "Chemical potentials and free energies", [
        Panel("Chemical potentials", T, r"$\mu = \ln(\bar{c}/c_{ref})$", ("chemical_potential",)),
        Panel("Free energies", T, "free energy $F$", ("free_energy",)),
        Panel("Transport potentials at the last state", X, r"$\ln(c/\bar{c})$",
              ("transport_potential",)),
        Panel("Total potentials at the last state", X, r"$\ln(c/c_{ref})$", ("total_potential",)),
    ]),
    Group("balance", "Energy balance of the model", [
        Panel("Released against dissipated", T, r"energy $E$", (),
              series=[Series(BALANCE + "released", r"released $F(0) - F(t)$"),
                      Series(BALANCE + "dissipated", r"dissipated $\int_0^t D\,dt$",
                             style={"linestyle": "--"}),
                      Series(BALANCE + "exchanged", r"brought in through the ends $\int_0^t E\,dt$",
                             style={"linestyle": ":"})]),
        Panel("Relative residual of the model's balance", T,
              r"$(\Delta F + \int E\,dt - \int D\,dt)\,/\,(\Delta F + \int E\,dt)$", (),
              series=[Series(BALANCE + "residual", "residual (falls with $dx^2$)")]),
    ], "The free energy F of the transport solved falls as fast as it dissipates: "
       "F(0) - F(t), plus with reservoir ends the free energy brought in through the ends, "
       "equals the time integral of D up to the error of the grid, second order in dx."),
    Group("energies", "Energies of the design's tables Diss_* and deltaE_* (secondary)", [
        Panel("Dissipated since time zero (Diss_*)", T, r"energy $E$", ("dissipated_energy",),
              label=_energy_label, style=_energy_style),
        Panel("Released since time zero (deltaE_*)", T, r"energy $E$", ("released_energy",),
              label=_energy_label, style=_energy_style),
    ], "These tables keep their long-standing definitions: the energies of a model in which "
       "every species diffuses freely and the reaction runs at mass action, not of the "
       "transport solved, so dissipated and released need not balance. The balance of the "
       "model is the energy balance figure."),
    Group("dual", "Dual potentials", [
        Panel("Dual potentials", T, r"dual potential $\Psi$", ("dual_potential",)),
        Panel("Densities at the last state", X, r"density $\psi$", ("dual_density",)),
    ], lambda tables: _dual_caption(tables)),
    Group("transport", "Final fluxes, forces and gradients", [
        Panel("Fick fluxes", X, r"$J = -D\,\partial c/\partial x$", ("fick_flux",)),
        Panel("Fluxes of $D c$", X, r"$J_2 = \partial(-D c)/\partial x$", ("flux_of_dc",)),
        Panel("Binding-driven fluxes", X, r"$J_b$", ("binding_flux",)),
        Panel("Binding transport coefficients", X, r"$D_P P$, $D_L L$", ("binding_coefficient",)),
        Panel("Diffusive forces", X, r"$-(\partial c/\partial x)/c$", ("diffusive_force",)),
        Panel("Binding forces", X, r"$\partial \ln\xi/\partial x$", ("binding_force",)),
        Panel("Gradients", X, r"$\partial c/\partial x$", ("gradient",)),
    ]),
    Group("binding", "Binding polynomials, mole fractions and Q/K", [
        Panel("Binding polynomials", X, r"$\xi$", ("binding_polynomial",)),
        Panel("Gradients of the binding polynomials", X, r"$\partial\xi/\partial x$",
              ("binding_polynomial_gradient",)),
        Panel("Mole fractions", X, r"$P/P_t$, $L/L_t$", ("mole_fraction",)),
        Panel("Binding ratio of reaction 1: deviation from equilibrium", X,
              r"$Q_1/K_1 - 1$,  $Q_1 = P\cdot L\,/\,\mathrm{PL}$", ("binding_ratio",),
              transform=deviation_from_one),
    ], "Q/K - 1 is zero at binding equilibrium, which the program keeps at every point: "
       "what is left is rounding (and -1 where there is no complex)."),
]


def table_list(record, run_dir):
    """The tables of the run as run.json lists them: (file, value column)
    pairs, in their order of creation."""
    where = os.path.join(run_dir, "run.json")
    if record is None:
        raise ToolError(f"{where}: no run record, which lists the tables to plot")
    listed = record.get("tables")
    try:
        return [(table["file"], table["columns"][1]) for table in listed]
    except (TypeError, KeyError, IndexError):
        raise ToolError(f"{where}: no list of the tables with their columns "
                        "(a record of an older gradbind?); cannot tell what to plot") from None


def panels_of(groups, listed):
    """The groups with the series of each panel taken from the table list."""
    resolved = []
    for group in groups:
        panels = []
        for panel in group.panels:
            series = list(panel.series)  # those not of a table, given with the panel
            for file, column in listed:
                quantity, of = column.get("name"), column.get("of", "")
                if quantity not in panel.quantities or (panel.select and not panel.select(of)):
                    continue
                label = panel.label(quantity, of) if panel.label else of
                style = panel.style(quantity, of) if panel.style else {}
                series.append(Series(file, label, panel.transform, style))
            panels.append(Panel(panel.title, panel.xlabel, panel.ylabel, panel.quantities,
                                series=series, legend=panel.legend, initial=panel.initial))
        resolved.append(Group(group.name, group.title, panels, group.caption))
    return resolved


def end_time(record):
    """The time of the last state whose rows are written."""
    dt = record.get("dt")
    state = record.get("state") or record.get("nt")
    if not isinstance(dt, (int, float)) or not isinstance(state, int):
        return None
    return (state - 1) * dt


def key_items(record):
    """The parameters that set a run apart, one "name = value" item each."""
    if record is None:
        return ["no run.json in the run folder: parameters unknown"]
    p = record.get("parameters") or {}
    items = [f"kd = {value_text(p.get('kd'))}", f"totals = {value_text(p.get('cq_init'))}",
             f"dc = {value_text(p.get('dc'))}", f"l = {value_text(p.get('l'))}",
             f"dt = {value_text(record.get('dt'))}", f"t_end = {value_text(end_time(record))}"]
    if record.get("ends") == "reservoir":
        items.append("reservoir ends")
    steady = record.get("until_steady")
    if isinstance(steady, dict):
        items.append("steady" if steady.get("reached") else "not steady")
    status = record.get("status")
    if status != "complete":
        items.append(f"[{status}]")
    return items


def key_parameters(record):
    """One line of the parameters that set a run apart."""
    return "   ".join(key_items(record))


def _gap_note(gaps):
    parts = []
    for name, table in gaps:
        kinds = []
        if table.asterisks:
            kinds.append(f"{table.asterisks} asterisks")
        if table.nonfinite:
            kinds.append(f"{table.nonfinite} NaN/Infinity")
        if table.outside:
            kinds.append(f"{table.outside} beyond 1e300 in size")
        parts.append(f"{name} {' and '.join(kinds)}")
    return ("Gaps: values printed as asterisks (too wide for their field), not finite "
            "or too large to draw are left out of the lines: " + "; ".join(parts) + ".")


def coincide(x0, y0, x1, y1, span):
    """Whether two lines of a panel lie on each other to the eye: the same
    abscissae and ordinates within a thousandth of the panel's range."""
    if len(x0) != len(x1) or not np.array_equal(x0, x1):
        return False
    both = np.isfinite(y0) & np.isfinite(y1)
    if not both.any() or not np.array_equal(np.isfinite(y0), np.isfinite(y1)):
        return False
    return float(np.max(np.abs(y0[both] - y1[both]))) <= 1e-3 * span


def draw_group(group, tables, record, path, initial=None):
    """Draws the panels of group whose tables exist (one at least) into
    path, the profiles of `initial` ({table: Table} at t = 0) dashed under
    the final ones; returns the gap note, or None."""
    initial = initial or {}
    panels = [panel for panel in group.panels
              if any(tables.exists(s.table) for s in panel.series)]
    columns = 1 if len(panels) == 1 else 2 if len(panels) <= 4 else 3
    rows = math.ceil(len(panels) / columns)
    width = max(8.0, 6.4 * columns)
    figure, axes = plt.subplots(rows, columns, figsize=(width, 3.9 * rows + 1.1),
                                squeeze=False)
    gaps = []
    for axis, panel in zip(axes.flat, panels):
        lines = []
        for series in panel.series:
            table = tables.get(series.table)
            if table is None:
                continue
            y = plottable(series.transform(table.y) if series.transform else table.y)
            lines.append((series, table.x, y))
            if table.gaps:
                gaps.append((series.table, table))
        finite = [y[np.isfinite(y)] for _, _, y in lines]
        finite = np.concatenate(finite) if finite else np.array([])
        span = float(np.ptp(finite)) if finite.size else 0.0
        for k, (series, x, y) in enumerate(lines):
            label, style = series.label, dict(series.style)
            if not np.isfinite(y).any():
                label += " (no finite value)"
            hidden = [other.label for other, x0, y0 in lines[:k] if coincide(x0, y0, x, y, span)]
            if hidden:
                # Drawn over a line it hides: open markers let the one beneath show.
                label += f" (coincides with {hidden[0]})"
                style.update(marker="o", markevery=max(1, len(x) // 15), markersize=6,
                             fillstyle="none")
            line, = axis.plot(x, y, label=label, **style)
            start = initial.get(series.table) if panel.initial else None
            if start is not None:
                axis.plot(start.x, plottable(start.y), color=line.get_color(), linestyle="--",
                          linewidth=1.0, alpha=0.8)
        handles, entries = axis.get_legend_handles_labels()
        if panel.initial and any(s.table in initial for s in panel.series):
            handles.append(Line2D([], [], color="0.35", linestyle="--", linewidth=1.0))
            entries.append("initial profile, t = 0")
        axis.xaxis.set_major_formatter(TickLabels())
        axis.yaxis.set_major_formatter(TickLabels())
        axis.set_title(panel.title, fontsize=11)
        axis.set_xlabel(panel.xlabel)
        axis.set_ylabel(panel.ylabel)
        axis.grid(True, alpha=0.3)
        if len(axis.get_lines()) > 1 or len(panel.series) > 1:
            axis.legend(handles, entries, fontsize=8, **panel.legend)
    for axis in list(axes.flat)[len(panels):]:
        axis.set_visible(False)
    key_line = wrap_items(key_items(record), width=int(width * 11))
    figure.suptitle(f"{group.title}\n{key_line}", fontsize=11)
    note = _gap_note(gaps) if gaps else None
    # Under the panels: the caption, then the note of the gaps.
    bottom = 0.0
    for text, colour in ((note, "firebrick"), (group.caption, "0.3")):
        if text:
            figure.text(0.01, 0.005 + bottom, text, fontsize=8, color=colour, wrap=True,
                        va="bottom")
            bottom += 0.4 / figure.get_figheight()
    figure.tight_layout(rect=(0, bottom, 1, 1))
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return note


def make_plots(run_dir, out_dir, fmt):
    """Writes the figures and index.html; returns the path of index.html."""
    if not os.path.isdir(run_dir):
        raise ToolError(f"{run_dir}: no such run folder")
    record = read_run_record(run_dir)
    groups = panels_of(GROUPS, table_list(record, run_dir))
    tables = RunSources(run_dir, record)
    os.makedirs(out_dir, exist_ok=True)
    plt.rcParams.update({"axes.formatter.useoffset": False, "font.size": 10})
    figures = []
    for group in groups:
        name = f"{group.name}.{fmt}"
        if not any(tables.exists(s.table) for panel in group.panels for s in panel.series):
            continue
        initial = {}
        if callable(group.caption):
            group.caption = group.caption(tables)
        if any(panel.initial for panel in group.panels):
            initial, why = initial_profiles(run_dir, record)
            if why:
                group.caption = f"The initial profiles are not drawn: {why}."
        with replacing(os.path.join(out_dir, name)) as tmp:
            note = draw_group(group, tables, record, tmp, initial)
        figures.append(report.Figure(name, group.title, note))
    taken = snapshots.read_snapshots(run_dir)
    if taken is not None:
        name, title = f"snapshots.{fmt}", "Profiles over time (snapshots of run.nc)"
        key_line = wrap_items(key_items(record), width=140)
        with replacing(os.path.join(out_dir, name)) as tmp:
            snapshots.draw_snapshots(plt, taken, f"{title}\n{key_line}", tmp)
        # Beside the final profiles, which it shows the way to.
        after = next((i + 1 for i, f in enumerate(figures) if f.file.startswith("profiles.")), 0)
        figures.insert(after, report.Figure(name, title, None))
    return report.write_index(out_dir, run_dir, record, figures, key_parameters(record))


def main(argv):
    parser = ArgumentParser(
        prog="gradbind-plot",
        description="Figures of a gradbind run, one per group of tables, and index.html.")
    parser.add_argument("run_dir", metavar="RUN_DIR", help="folder with run.json and the tables")
    parser.add_argument("-o", "--out", metavar="OUT",
                        help="folder of the figures (default RUN_DIR/plots)")
    parser.add_argument("--format", choices=("png", "pdf", "svg"), default="png",
                        help="file format of the figures (default png)")
    args = parser.parse_args(argv)
    out = args.out if args.out is not None else os.path.join(args.run_dir, "plots")
    print(make_plots(args.run_dir, out, args.format))
    return 0
