"""The figure of a run's profile snapshots (run.nc, --snapshot-interval):
kymographs of total P and total L (position against time, colour the
concentration), and their profiles at a few snapshot times drawn over the
initial one."""

import os

import numpy as np

# Profiles drawn over the initial one: this many snapshot times, evenly
# spread up to the last.
PROFILE_TIMES = 4
CAPTION = ("Kymographs: each row of colour is the profile at a snapshot time, and between two "
           "snapshot times the colour goes linearly from one to the next; the time axis runs "
           "from the first snapshot to the last.")


def read_snapshots(run_dir):
    """(t, x, {"Pt": (snapshot, x), "Lt": ...}) of the snapshots taken, or
    None when the run has no run.nc with snapshots (or xarray is missing)."""
    path = os.path.join(run_dir, "run.nc")
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    try:
        import xarray as xr
    except ImportError:
        return None
    with xr.open_dataset(path) as dataset:
        if "snapshot_Pt" not in dataset or "snapshot_Lt" not in dataset:
            return None
        t = dataset["snapshot_time"].values
        taken = np.isfinite(t)  # an interrupted run leaves the later ones untaken
        if taken.sum() == 0:
            return None
        fields = {name: dataset[f"snapshot_{name}"].values[taken] for name in ("Pt", "Lt")}
        return t[taken], dataset["x"].values, fields


def _profile_indices(count):
    if count <= PROFILE_TIMES + 1:
        return list(range(1, count))
    return sorted({round(i * (count - 1) / PROFILE_TIMES) for i in range(1, PROFILE_TIMES + 1)})


def draw_snapshots(plt, snapshots, title, path):
    """Writes the figure of `snapshots` (from read_snapshots) to path."""
    figure = snapshot_figure(plt, snapshots, title)
    figure.savefig(path, dpi=110)
    plt.close(figure)


def snapshot_figure(plt, snapshots, title):
    """The figure of `snapshots` (from read_snapshots)."""
    t, x, fields = snapshots
    labels = {"Pt": "total P $P_t$", "Lt": "total L $L_t$"}
    figure, axes = plt.subplots(2, 2, figsize=(12.8, 8.9), squeeze=False)
    for column, name in enumerate(("Pt", "Lt")):
        values = fields[name]
        kymograph = axes[0][column]
        if len(t) > 1:
            # The values sit on the grid points at the snapshot times, the
            # corners of the cells: no cell reaches before the first
            # snapshot or after the last.
            mesh = kymograph.pcolormesh(x, t, values, shading="gouraud", cmap="viridis")
            kymograph.set_ylim(t[0], t[-1])
            figure.colorbar(mesh, ax=kymograph, label=labels[name])
        else:
            kymograph.text(0.5, 0.5, "one snapshot only", ha="center", va="center",
                           transform=kymograph.transAxes)
        kymograph.set_title(f"Kymograph of {labels[name]}", fontsize=11)
        kymograph.set_xlabel("position $x$")
        kymograph.set_ylabel("time $t$")
        profiles = axes[1][column]
        profiles.plot(x, values[0], color="black", linestyle="--", label=f"t = {t[0]:.4g} (initial)")
        colours = plt.cm.viridis(np.linspace(0.15, 0.9, max(1, len(_profile_indices(len(t))))))
        for colour, index in zip(colours, _profile_indices(len(t))):
            profiles.plot(x, values[index], color=colour, label=f"t = {t[index]:.4g}")
        profiles.set_title(f"{labels[name]} at snapshot times", fontsize=11)
        profiles.set_xlabel("position $x$")
        profiles.set_ylabel("concentration $c$")
        profiles.grid(True, alpha=0.3)
        profiles.legend(fontsize=8)
    figure.suptitle(title, fontsize=11)
    figure.text(0.01, 0.005, CAPTION, fontsize=8, color="0.3", wrap=True, va="bottom")
    figure.tight_layout(rect=(0, 0.4 / figure.get_figheight(), 1, 1))
    return figure
