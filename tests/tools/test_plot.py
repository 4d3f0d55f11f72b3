"""gradbind-plot on real runs: every switch, none, two reactions, gaps,
formats, lines that coincide and ticks of values equal to rounding, and its
errors."""

import json
import os
import re
import subprocess

import matplotlib.pyplot as plt
import numpy as np
import pytest
from gradbind_tools.labels import TickLabels

from conftest import (GRADBIND, edit_line, make_case, one_line_error, page_references,
                      run_program, tool)

EVERY_GROUP = ["profiles", "mass", "shift", "potentials", "balance", "energies", "dual",
               "transport", "binding"]


def check_page(out):
    """index.html refers only to files that exist beside it, and runs no script."""
    references, scripts = page_references(os.path.join(out, "index.html"))
    references = sorted(set(references))
    assert scripts == 0
    for reference in references:
        assert "://" not in reference and not reference.startswith("/"), reference
        assert os.path.isfile(os.path.join(out, reference)), reference
    return references


def write_table_list(folder, tables):
    """A run record that lists tables as (file, quantity, of), for folders
    made by hand."""
    listed = [{"file": file, "kind": "series" if quantity == "amount" else "profile",
               "columns": [{"name": "t" if quantity == "amount" else "x", "what": "first"},
                           {"name": quantity, "of": of, "what": quantity}]}
              for file, quantity, of in tables]
    (folder / "run.json").write_text(json.dumps({"status": "complete", "tables": listed}))


@pytest.mark.parametrize("example, switches, groups", [
    ("one_reaction", 1, EVERY_GROUP),
    ("two_reactions", 1, EVERY_GROUP),
    ("one_reaction", 0, []),
])
def test_one_figure_per_group_of_existing_tables(tmp_path, example, switches, groups):
    run = make_case(tmp_path / "run", example, tf=0.002, switches=switches)
    assert run_program(run).returncode == 0
    result = tool("gradbind-plot", run)
    assert result.returncode == 0, result.stderr
    out = os.path.join(run, "plots")
    assert result.stdout.strip() == os.path.join(out, "index.html")
    figures = sorted(name for name in os.listdir(out) if name.endswith(".png"))
    assert figures == sorted(f"{g}.png" for g in groups)
    for name in figures:
        with open(os.path.join(out, name), "rb") as stream:
            assert stream.read(8) == b"\x89PNG\r\n\x1a\n"
    assert sorted(r for r in check_page(out) if r.endswith(".png")) == figures
    with open(os.path.join(out, "index.html"), encoding="utf-8") as stream:
        page = stream.read()
    assert "kd = 0.5" in page and "l = " in page and "Status: complete" in page
    assert "Gaps" not in page


def test_asterisks_and_nan_are_gaps_with_a_note(tmp_path):
    # Total P of 12000 on the left half is too wide for the value column.
    run = make_case(tmp_path / "run", tf=0.001)
    edit_line(os.path.join(run, "input_species.txt"), r"1\.0 1\.0", "12000.0 1.0")
    edit_line(os.path.join(run, "input_species.txt"), r"5 1 5", "1 1 5")
    assert run_program(run).returncode == 0
    with open(os.path.join(run, "Pt.txt")) as stream:
        assert "*****" in stream.read()
    shift = os.path.join(run, "Pt_chemoShift.txt")
    with open(shift) as stream:
        lines = stream.read().split("\n")
    lines[1] = lines[1].split(",")[0] + ",                       NaN"
    with open(shift, "w") as stream:
        stream.write("\n".join(lines))
    out = tmp_path / "figures"
    result = tool("gradbind-plot", run, "-o", out, "--format", "svg")
    assert result.returncode == 0, result.stderr
    with open(out / "index.html", encoding="utf-8") as stream:
        page = stream.read()
    assert "Pt.txt 90 asterisks" in page
    assert "Pt_chemoShift.txt 1 NaN/Infinity" in page
    with open(out / "profiles.svg", encoding="utf-8") as stream:
        assert "Gaps: values printed as asterisks" in stream.read()
    assert len([r for r in check_page(out) if r.endswith(".svg")]) == len(EVERY_GROUP)


def test_pdf_figures_into_another_folder(tmp_path):
    run = make_case(tmp_path / "run", "two_reactions", tf=0.002)
    assert run_program(run).returncode == 0
    out = tmp_path / "figures"
    result = tool("gradbind-plot", run, "-o", out, "--format", "pdf")
    assert result.returncode == 0, result.stderr
    references = check_page(out)
    assert len(references) == len(EVERY_GROUP) and all(r.endswith(".pdf") for r in references)
    assert not os.path.exists(os.path.join(run, "plots"))


def test_errors_are_one_line_with_status_2(tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "run.json").write_text("{ not json")
    table = tmp_path / "table"
    table.mkdir()
    (table / "Pt.txt").write_text("0.0, 1.0\nnot a line\n")
    write_table_list(table, [("Pt.txt", "concentration", "total P")])
    names_only = tmp_path / "names_only"
    names_only.mkdir()
    (names_only / "run.json").write_text(json.dumps({"status": "complete", "tables": ["Pt.txt"]}))
    cases = [
        ([tmp_path / "missing"], "no such run folder"),
        ([empty], "no run record, which lists the tables to plot"),
        ([names_only], "no list of the tables with their columns"),
        ([broken], "not a valid run record"),
        ([table], "Pt.txt: line 2"),
        ([empty, "--format", "gif"], "invalid choice"),
        ([], "required"),
    ]
    # Odd files: a FIFO is refused at once, never waited on; a record of the
    # wrong shape is named, not an internal error.
    for name, content, message in [
        ("fifo_table", None, "Lt.txt: not a regular file"),
        ("fifo_record", None, "run.json: not a regular file"),
        ("list_record", "[]", "run.json: not a valid run record: not a JSON object"),
        ("odd_parameters", '{"parameters": [1]}', "parameters is not an object"),
        ("odd_switches", '{"parameters": {"switches": 1}}', "switches is not an object"),
        ("odd_status", '{"status": 0}', "status is not a string"),
    ]:
        folder = tmp_path / name
        folder.mkdir()
        (folder / "Pt.txt").write_text("0.0, 1.0\n")
        if name == "fifo_table":
            os.mkfifo(folder / "Lt.txt")
            write_table_list(folder, [("Pt.txt", "concentration", "total P"),
                                      ("Lt.txt", "concentration", "total L")])
        elif name == "fifo_record":
            os.mkfifo(folder / "run.json")
        else:
            (folder / "run.json").write_text(content)
        cases.append(([folder], message))
    for args, message in cases:
        line = one_line_error(tool("gradbind-plot", *args, timeout=30), "gradbind-plot")
        assert message in line, line


def test_values_too_large_to_draw_are_gaps_without_warnings(tmp_path):
    run = tmp_path / "run"
    run.mkdir()
    (run / "Pt.txt").write_text("0.0, 1e308\n0.5, -1e308\n1.0, 1.0\n")
    # A drift of 1e300 / 1e-300 overflows in the arithmetic of the figure.
    (run / "P_mass.txt").write_text("0.0, 1e-300\n0.1, 1e300\n0.2, -1e300\n")
    write_table_list(run, [("Pt.txt", "concentration", "total P"),
                           ("P_mass.txt", "amount", "total P")])
    result = tool("gradbind-plot", run)
    assert (result.returncode, result.stderr) == (0, "")
    with open(run / "plots" / "index.html", encoding="utf-8") as stream:
        assert "Pt.txt 2 beyond 1e300 in size" in stream.read()


def svg_texts(path):
    """The texts of an SVG figure (matplotlib writes each beside its glyphs)."""
    with open(path, encoding="utf-8") as stream:
        return re.findall(r"<!-- (.*?) -->", stream.read())


def test_coinciding_lines_and_ratios_equal_to_rounding(tmp_path):
    # One reaction: no reaction dissipation, so the total is the diffusive
    # part; Q/K is 1 to rounding everywhere.
    run = make_case(tmp_path / "run", tf=0.002)
    assert run_program(run).returncode == 0
    out = tmp_path / "figures"
    assert tool("gradbind-plot", run, "-o", out, "--format", "svg").returncode == 0
    assert "total (coincides with diffusive)" in svg_texts(out / "energies.svg")
    binding = svg_texts(out / "binding.svg")
    assert r"$Q_1/K_1 - 1$,  $Q_1 = P\cdot L\,/\,\mathrm{PL}$" in binding
    assert not [t for t in binding if re.search("[0-9]{9}", t)], binding


@pytest.mark.parametrize("limits, ticks", [
    ((0.0, 1.0), ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
    ((1 - 1e-12, 1 + 1e-12), ["1 \u2212 1e-12", "1 \u2212 7.5e-13", "1 \u2212 5e-13",
                              "1 \u2212 2.5e-13", "1", "1 + 2.5e-13", "1 + 5e-13", "1 + 7.5e-13",
                              "1 + 1e-12"]),
    ((12345.678, 12345.679), ["12345.68 \u2212 0.002", "12345.68 \u2212 0.0018",
                              "12345.68 \u2212 0.0016", "12345.68 \u2212 0.0014",
                              "12345.68 \u2212 0.0012", "12345.68 \u2212 0.001"]),
    ((-1 - 3e-13, -1 + 1e-13), ["\u22121 \u2212 3e-13", "\u22121 \u2212 2.5e-13",
                                "\u22121 \u2212 2e-13", "\u22121 \u2212 1.5e-13",
                                "\u22121 \u2212 1e-13", "\u22121 \u2212 5e-14", "\u22121",
                                "\u22121 + 5e-14", "\u22121 + 1e-13"]),
])
def test_tick_labels_carry_a_few_digits(limits, ticks):
    figure, axis = plt.subplots()
    axis.set_ylim(*limits)
    axis.yaxis.set_major_formatter(TickLabels())
    figure.canvas.draw()
    assert [t.get_text() for t in axis.get_yticklabels()] == ticks
    plt.close(figure)


def test_the_page_opens_on_the_figures_and_each_says_what_it_shows(tmp_path, monkeypatch):
    # Run from its own folder with a --set that its files do not hold: the
    # initial profiles are those of the run, kd = 0.2 and all.
    run = make_case(tmp_path / "run", tf=0.002)
    result = subprocess.run([GRADBIND, "--set", "kd(1)=0.2", "--set", "cq_init=2,1"], cwd=run,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    out = tmp_path / "figures"
    assert tool("gradbind-plot", run, "-o", out, "--format", "svg").returncode == 0
    page = (out / "index.html").read_text()
    assert page.index("<figure>") < page.index("The run record") and "null" not in page
    profiles = svg_texts(out / "profiles.svg")
    assert "initial profile, t = 0" in profiles
    # The model's balance alone, the design's energies apart, and why Q/K - 1
    # and the reaction curves are what they are.
    balance = svg_texts(out / "balance.svg")
    assert "Released against dissipated" in balance and "diffusive" not in balance
    assert any("need not balance" in t for t in svg_texts(out / "energies.svg"))
    assert any("what is left is rounding" in t for t in svg_texts(out / "binding.svg"))
    assert any("only when k2/k1 = kd" in t for t in svg_texts(out / "dual.svg"))
    from gradbind_tools.initial import initial_profiles
    monkeypatch.setenv("GRADBIND", GRADBIND)
    record = json.loads((run / "run.json").read_text())
    start, why = initial_profiles(str(run), record)
    assert why is None and start["Pt.txt"].y[0] == 2.0
    # A run started from the last state of that one starts from it again.
    later = tmp_path / "later"
    result = subprocess.run([GRADBIND, "--initial-state", run, "--out", later, run],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    start, why = initial_profiles(str(later), json.loads((later / "run.json").read_text()))
    final = np.loadtxt(run / "Pt.txt", usecols=1, delimiter=",")
    assert why is None and np.allclose(start["Pt.txt"].y, final, rtol=0, atol=1e-15)
    # A run that kept snapshots gives them, the first: the profiles its files
    # give at t = 0.
    snapped, zero = tmp_path / "snapped", tmp_path / "zero"
    for out, options in ((snapped, ["--netcdf", "--snapshot-interval", "0.001"]), (zero, ["--set", "tf=0"])):
        result = subprocess.run([GRADBIND, *options, "--out", out, run], capture_output=True, text=True)
        assert result.returncode == 0, result.stderr
    start, why = initial_profiles(str(snapped), json.loads((snapped / "run.json").read_text()))
    assert why is None
    for table in ("Pt.txt", "Lt.txt"):
        initial = np.loadtxt(zero / table, usecols=1, delimiter=",")
        assert np.allclose(start[table].y, initial, rtol=0, atol=1e-15), table


def test_kymograph_cells_lie_between_the_snapshot_times():
    from gradbind_tools.snapshots import snapshot_figure
    t, x = np.array([0.0, 0.01, 0.02]), np.linspace(0.0, 1.0, 5)
    fields = {name: np.outer(1.0 + t, 1.0 + x) for name in ("Pt", "Lt")}
    figure = snapshot_figure(plt, (t, x, fields), "snapshots")
    assert figure.axes[0].get_ylim() == (0.0, 0.02)
    plt.close(figure)
