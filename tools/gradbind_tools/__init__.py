"""Companion tools of gradbind: figures of a run and parameter sweeps.

They speak to the program only through its options, its run record
run.json and its result tables.
"""
