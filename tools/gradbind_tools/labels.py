"""How the figures write values: parameter values with the fewest digits
that tell them apart, a log axis for values spaced evenly in the logarithm,
tick labels of a few digits, and titles wrapped between their items, never
inside one."""

import math
import re

import numpy as np
from matplotlib import ticker

LEAST_DIGITS = 3


def _significant(value, digits):
    """value with that many significant digits, trailing zeros dropped;
    positional between 1e-4 and 1e6, else with an exponent."""
    if value == 0 or 1e-4 <= abs(value) < 1e6:
        text = np.format_float_positional(value, precision=digits, unique=False,
                                          fractional=False, trim="-")
    else:
        text = np.format_float_scientific(value, precision=digits - 1, unique=False, trim="-",
                                          exp_digits=1)
    # numpy keeps a bare point ("1.e-12") where the digits rounded away were not zeros.
    mantissa, e, exponent = text.partition("e")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0").rstrip(".")
    return mantissa + e + exponent


def plain_number(value):
    """A tick value of a log axis with three significant digits, 0.02 not 2e-2."""
    return _significant(value, LEAST_DIGITS)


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


def value_text(value):
    """A parameter of a run record for a title: numbers with four digits, a
    list joined by commas, "?" when it is missing."""
    if isinstance(value, list):
        return ", ".join(value_text(v) for v in value)
    if value is None:
        return "?"
    if isinstance(value, float):
        return f"{value:.4g}"
    return str(value)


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


def _digit_count(text):
    """Significant digits of a number as written ("1.000000000001" has 13)."""
    mantissa = re.split("[eE]", text.replace("\u2212", "-"))[0]
    return len(mantissa.lstrip("-+").replace(".", "").lstrip("0")) or 1


class TickLabels(ticker.ScalarFormatter):
    """Tick labels as matplotlib writes them without an offset, unless they
    would need more than MOST_DIGITS significant digits (values that agree
    in their leading digits, as Q/K does at equilibrium to rounding): then
    each tick is written as a short base and its deviation, "1 + 5e-13"."""

    MOST_DIGITS = 7

    def __init__(self):
        super().__init__(useOffset=False)

    def format_ticks(self, values):
        texts = super().format_ticks(values)
        if len(values) < 2 or max(map(_digit_count, texts)) <= self.MOST_DIGITS:
            return texts
        # The base: the middle tick rounded to a unit ten times the ticks'
        # range or more, so that every deviation is a round multiple of the step.
        span = float(np.ptp(values))
        unit = 10.0 ** (math.floor(math.log10(span)) + 1)
        base = round(float(values[len(values) // 2]) / unit) * unit
        digits = math.floor(math.log10(abs(base))) - round(math.log10(unit)) + 1 if base else 1
        base_text = _significant(base, min(17, max(1, digits)))
        base = float(base_text)
        base_text = base_text.replace("-", "\u2212")
        # A tick step is 1, 2, 2.5 or 5 times a power of ten: two digits.
        step = float(f"{float(np.min(np.abs(np.diff(values)))):.2g}")
        labels = []
        for value in values:
            # Ticks sit at whole steps from the base: three digits write each.
            d = round((float(value) - base) / step) * step
            if abs(d) <= 1e-3 * step:
                labels.append(base_text)
            else:
                sign = "+" if d > 0 else "\u2212"
                labels.append(f"{base_text} {sign} {_significant(abs(d), LEAST_DIGITS)}")
        return labels
