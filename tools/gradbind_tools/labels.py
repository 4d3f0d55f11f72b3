"""How the figures write values: parameter values with the fewest digits
that tell them apart, a log axis for values spaced evenly in the logarithm,
and titles wrapped between their items, never inside one."""

import math

import numpy as np

LEAST_DIGITS = 3


def _significant(value, digits):
    """value with that many significant digits, trailing zeros dropped;
    positional between 1e-4 and 1e6, else with an exponent."""
    if value == 0 or 1e-4 <= abs(value) < 1e6:
        return np.format_float_positional(value, precision=digits, unique=False,
                                          fractional=False, trim="-")
    return np.format_float_scientific(value, precision=digits - 1, unique=False, trim="-",
                                      exp_digits=1)


def distinct_texts(texts):
    """{text: shorter text} for the values of one parameter as written: every
    number with the fewest significant digits (three at least, so that no
    value is rounded to a single digit) at which no two different numbers
    read alike; a text that is no finite number stays as written."""
    numbers = {}
    for text in texts:
        try:
            value = float(text)
        except ValueError:
            continue
        if math.isfinite(value):
            numbers[text] = value
    values = sorted(set(numbers.values()))
    for digits in range(LEAST_DIGITS, 18):
        short = {value: _significant(value, digits) for value in values}
        if len(set(short.values())) == len(values):
            break
    return {text: short[numbers[text]] if text in numbers else text for text in texts}


def _evenness(steps):
    """Largest over smallest step: 1 for even spacing."""
    return max(steps) / min(steps)


def geometric(values):
    """Whether values (positive, three distinct at least) are spaced more
    evenly in their logarithm than linearly, as a range with log = true
    gives; two positive values are drawn on a log axis when they are a
    decade apart or more."""
    values = sorted({v for v in values if v is not None and math.isfinite(v)})
    if len(values) < 2 or values[0] <= 0:
        return False
    if len(values) == 2:
        return values[1] / values[0] >= 10
    linear = np.diff(values)
    logarithmic = np.diff(np.log(values))
    return bool(_evenness(logarithmic) < _evenness(linear))


def wrap_items(items, width):
    """Lines of items joined by three blanks, each line at most width
    characters where an item allows; breaks fall only between items."""
    lines = []
    for item in items:
        if lines and len(lines[-1]) + 3 + len(item) <= width:
            lines[-1] += "   " + item
        else:
            lines.append(item)
    return "\n".join(lines)
