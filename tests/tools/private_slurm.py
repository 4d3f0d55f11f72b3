"""A private single-node Slurm for tests: munged, slurmctld and slurmd from
Debian's packages, with their sockets, keys, state and configuration in one
temporary folder and on free ports, each stopped by its own pid."""

import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue")


def missing_reason():
    """Why the private Slurm cannot run here, or None."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return "the private Slurm needs root (munged --force and slurmd run as root)"
    absent = [name for name in DAEMONS if not shutil.which(name)
              and not os.path.exists(f"/usr/sbin/{name}")]
    if absent:
        return f"Slurm or munge is not installed (missing {', '.join(absent)}; slurm-wlm, munge)"
    return None


def _program(name):
    return shutil.which(name) or f"/usr/sbin/{name}"


def _free_ports(count):
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


class PrivateSlurm:
    def __init__(self, folder, cpus=2):
        self.folder = folder
        self.processes = []
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.node = socket.gethostname().split(".")[0]
        self.cpus = cpus

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _start(self, args, log):
        out = open(self._path(log), "w")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=self.env)
        self.processes.append(process)
        return process

    def start(self):
        for sub in ("munge", "state", "spool"):
            os.makedirs(self._path(sub), mode=0o700, exist_ok=True)
        key = self._path("munge/munge.key")
        subprocess.run([_program("mungekey"), "--create", f"--keyfile={key}"], check=True,
                       capture_output=True)
        sock = self._path("munge/munge.socket")
        self._start([_program("munged"), "--foreground", "--force", f"--socket={sock}",
                     f"--key-file={key}", f"--pid-file={self._path('munge/munged.pid')}",
                     f"--log-file={self._path('munge/munged.log')}",
                     f"--seed-file={self._path('munge/munged.seed')}"], "munged.out")
        ctld_port, d_port = _free_ports(2)
        with open(self.conf, "w") as conf:
            conf.write(f"""ClusterName=gradbindtest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={d_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation={self._path('state')}
SlurmdSpoolDir={self._path('spool')}
SlurmctldPidFile={self._path('slurmctld.pid')}
SlurmdPidFile={self._path('slurmd.pid')}
SlurmctldLogFile={self._path('slurmctld.log')}
SlurmdLogFile={self._path('slurmd.log')}
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN
PartitionName=test Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
""")
        self._wait_for(lambda: os.path.exists(sock), "munged")
        self._start([_program("slurmctld"), "-D", "-i", "-f", self.conf], "slurmctld.out")
        self._start([_program("slurmd"), "-D", "-f", self.conf, "-N", self.node], "slurmd.out")
        self._wait_for(self._node_idle, "slurmd to register")

    def _node_idle(self):
        result = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], capture_output=True,
                                text=True, env=self.env)
        return result.returncode == 0 and result.stdout.strip() in ("idle", "mixed")

    def _wait_for(self, ready, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for process in self.processes:
                if process.poll() is not None:
                    raise RuntimeError(f"{process.args[0]} ended with {process.returncode} "
                                       f"while waiting for {what}; see {self.folder}")
            if ready():
                return
            time.sleep(0.1)
        raise RuntimeError(f"timed out waiting for {what}; see {self.folder}")

    def _no_jobs(self):
        result = subprocess.run(["squeue", "-h"], capture_output=True, text=True, env=self.env)
        return result.returncode != 0 or not result.stdout.strip()

    def stop(self):
        """Cancels what is left of the jobs, lets their steps end, then stops
        slurmd, slurmctld and munged, each by its pid."""
        if self.processes and all(p.poll() is None for p in self.processes):
            subprocess.run(["scancel", "--full", "--user=root"], env=self.env,
                           capture_output=True)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not self._no_jobs():
                time.sleep(0.2)
        for process in reversed(self.processes):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
