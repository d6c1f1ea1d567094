"""The default threshold of `match` on queries cut from the series itself:
the query's own window at distance 0 must not hide the other occurrences."""

import numpy as np
import pytest

import korvane


def ecg_like(beats=60, rate=250, seed=0):
    """A synthetic electrocardiogram: P, QRS and T waves with beat-to-beat
    changes of rhythm (RR 0.8 s +- 0.05), wave amplitudes (+-30 %) and widths,
    baseline wander and noise. Returns the series and the start of every
    beat."""
    rng = np.random.default_rng(seed)
    pieces, starts, at = [], [], 0
    for _ in range(beats):
        length = int(rate * (0.8 + 0.06 * rng.standard_normal()))
        t = np.arange(length) / rate

        def wave(centre, width, height, t=t):
            return height * np.exp(-(((t - centre) / width) ** 2))

        qrs = 1 + 0.15 * rng.standard_normal()
        pieces.append(
            wave(0.12, 0.025, 0.12 * (1 + 0.3 * rng.standard_normal()))
            + wave(0.21, 0.008, -0.15)
            + wave(0.23, 0.01 * qrs, 1 + 0.15 * rng.standard_normal())
            + wave(0.25, 0.01 * qrs, -0.25)
            + wave(
                0.45 + 0.02 * rng.standard_normal(), 0.05, 0.3 * (1 + 0.3 * rng.standard_normal())
            )
        )
        starts.append(at)
        at += length
    T = np.concatenate(pieces)
    T += 0.3 * np.sin(2 * np.pi * np.arange(len(T)) / (7 * rate))
    return T + 0.05 * rng.standard_normal(len(T)), np.array(starts)


def test_readme_example_finds_other_windows():
    T = np.random.default_rng(0).standard_normal(20_000).cumsum()
    found = korvane.match(T[5000:5100], T, k=5)
    assert len(found) == 5
    assert found[0].window == 5000 and found[0].distance == pytest.approx(0, abs=1e-6)
    assert all(abs(x.window - 5000) >= 100 for x in found[1:])


def test_heartbeats_are_found_from_one_of_them():
    T, beats = ecg_like()
    m = 150
    query = T[beats[10] : beats[10] + m]
    # The old default (a quarter of the full range, from the self-match at 0)
    # keeps the query's own window only on this recording.
    D = np.array([x.distance for x in korvane.match(query, T, max_distance=np.inf)])
    assert (D[1:] > D.min() + 0.25 * (D.max() - D.min())).all()
    found = korvane.match(query, T)
    near_a_beat = [np.abs(beats - x.window).min() <= 15 for x in found]
    assert all(near_a_beat)
    assert len(found) >= 0.9 * len(beats)


@pytest.mark.parametrize("from_series", [True, False])
def test_planted_shapes_are_found_without_their_surroundings(from_series):
    rng = np.random.default_rng(1)
    m = 64
    T = 0.3 * rng.standard_normal(5000).cumsum()
    t = np.arange(m)
    shape = 3 * np.sin(2 * np.pi * t / m) * np.hanning(m)
    places = [300, 1100, 1900, 2700, 3500, 4300]
    for p in places:
        T[p : p + m] = T[p] + shape + 0.05 * rng.standard_normal(m)
    query = T[1900 : 1900 + m] if from_series else shape + 0.05 * rng.standard_normal(m)
    found = korvane.match(query, T, k=len(places))
    assert sorted(x.window for x in found) == places


@pytest.mark.parametrize("top, status, count", [("0", 2, None), ("all", 0, 6), ("2", 0, 2)])
def test_command_line_top_zero_is_refused(tmp_path, top, status, count):
    """k=0 asks the library for no match; the command line refuses --top 0
    rather than give it another meaning, and says how to ask for all."""
    import json

    from cli_support import korvane

    rng = np.random.default_rng(1)
    T = 0.3 * rng.standard_normal(3000).cumsum()
    shape = 3 * np.sin(2 * np.pi * np.arange(64) / 64) * np.hanning(64)
    for p in (300, 900, 1500, 2100, 2500, 2800):
        T[p : p + 64] = T[p] + shape + 0.05 * rng.standard_normal(64)
    np.save(tmp_path / "T.npy", T)
    done = korvane(
        "match",
        "--query-window",
        "900",
        "-m",
        "64",
        str(tmp_path / "T.npy"),
        "--top",
        top,
        "--json",
    )
    assert done.returncode == status, done.stderr
    if count is None:
        assert "--top must be at least 1, or all" in done.stderr and done.stdout == ""
        return
    found = [x["window"] for x in json.loads(done.stdout)["matches"]]
    assert len(found) == count if top != "all" else len(found) >= count
