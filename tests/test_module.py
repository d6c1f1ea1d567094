"""The module's surface and its lifecycle state machine."""

import inspect

import numpy as np
import pytest

import _korvane

ARRAY_IN_1D = "numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False]"
ARRAY_OUT_1D = "numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']"
NOT_INITIALIZED = "korvane not initialized. Call initialize() first."


def signature(name):
    return getattr(_korvane, name).__nb_signature__[0][0]


def docstring(name):
    return getattr(_korvane, name).__nb_signature__[0][1]


def test_module_docstring():
    assert _korvane.__doc__ == "Quickly compute matrix profiles"


def test_attributes_are_registered_in_order():
    names = [n for n in vars(_korvane) if not n.startswith("__")]
    expected = [
        "initialize",
        "finalize",
        "get_device_count",
        "use_device",
        "get_current_device",
        "sliding_dot_product",
        "compute_mean_std",
        "selfjoin",
        "selfjoin_batch",
        "abjoin",
        "_cleanup",
    ]
    assert names == [n for n in expected if n in names]
    assert names[-1] == "_cleanup"
    assert type(_korvane._cleanup).__name__ == "PyCapsule"


@pytest.mark.parametrize(
    "name, text",
    [
        ("initialize", "def initialize() -> None"),
        ("finalize", "def finalize() -> None"),
        ("get_device_count", "def get_device_count() -> int"),
        ("get_current_device", "def get_current_device() -> int"),
        ("use_device", "def use_device(device: int) -> None"),
        (
            "sliding_dot_product",
            f"def sliding_dot_product(T: {ARRAY_IN_1D}, Q: {ARRAY_IN_1D}) -> {ARRAY_OUT_1D}",
        ),
        (
            "compute_mean_std",
            f"def compute_mean_std(T: {ARRAY_IN_1D}, m: int) -> "
            f"tuple[{ARRAY_OUT_1D}, {ARRAY_OUT_1D}]",
        ),
    ],
)
def test_signatures(name, text):
    assert signature(name) == text


@pytest.mark.parametrize(
    "name, text",
    [
        (
            "initialize",
            "\n        Initialize the korvane backend.\n\n"
            "        Initializes all available devices and selects device 0.\n    ",
        ),
        ("finalize", "\n        Finalize the korvane backend.\n    "),
        (
            "get_device_count",
            "\n        Get the number of available devices.\n\n        Returns:\n"
            "          Number of available devices (ZK: number of ZK devices, CPU: always 1)\n    ",
        ),
        (
            "use_device",
            "\n        Switch to the specified device.\n\n        The device is selected per "
            "thread. Threads that have not called use_device() use device 0.\n\n"
            "        Args:\n          device: Device ID to use\n    ",
        ),
        (
            "get_current_device",
            "\n        Get the device ID selected for the calling thread.\n\n        Returns:\n"
            "          Currently selected device ID\n    ",
        ),
        (
            "sliding_dot_product",
            "\n        Compute the sliding dot product between time series T and Q.\n\n"
            "        Args:\n          T: Time series\n          Q: Time series\n\n"
            "        Returns:\n          Sliding dot product\n    ",
        ),
        (
            "compute_mean_std",
            "\n        Compute the mean and standard deviation of every subsequence in time "
            "series T.\n\n        Args:\n          T: Time series\n          m: Window size\n\n"
            "        Returns:\n          Tuple of mean and standard deviation\n    ",
        ),
    ],
)
def test_docstrings(name, text):
    # nanobind keeps the registered docstring minus its leading line feed.
    assert docstring(name) == text[1:]
    assert getattr(_korvane, name).__doc__.endswith(text[1:])


def test_fresh_module_state(run_python):
    result = run_python(
        """
        import _korvane as k
        for call in (k.get_device_count, k.get_current_device, lambda: k.use_device(1),
                     lambda: k.use_device(0), k.finalize):
            try:
                call()
            except RuntimeError as e:
                print(e)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [NOT_INITIALIZED] * 4 + ["korvane not initialized."]


def test_lifecycle_state_table(run_python):
    result = run_python(
        """
        import _korvane as k
        def attempt(call, *args):
            try:
                return repr(call(*args))
            except Exception as e:
                return f"{type(e).__name__}: {e}"
        print(attempt(k.initialize))
        print(attempt(k.initialize))
        print(attempt(k.get_device_count), attempt(k.get_current_device))
        print(attempt(k.use_device, 0), attempt(k.use_device, 1), attempt(k.use_device, -1))
        print(attempt(k.get_current_device))
        print(attempt(k.finalize))
        print(attempt(k.finalize))
        print(attempt(k.initialize), attempt(k.finalize))
        """
    )
    assert result.returncode == 0, result.stderr
    device0 = "RuntimeError: CPU backend only supports device 0."
    assert result.stdout.splitlines() == [
        "None",
        "RuntimeError: korvane already initialized. Call finalize() first.",
        "1 0",
        f"None {device0} {device0}",
        "0",
        "None",
        "RuntimeError: korvane not initialized.",
        "None None",
    ]


@pytest.mark.parametrize("initialized", [False, True])
@pytest.mark.parametrize("device", ['"0"', "2**31", "1.0", "None"])
def test_use_device_rejects_non_int(run_python, initialized, device):
    result = run_python(
        f"""
        import _korvane as k
        if {initialized}:
            k.initialize()
        try:
            k.use_device({device})
        except TypeError:
            print("TypeError")
        """
    )
    assert result.stdout.strip() == "TypeError", result.stderr


def test_deleting_cleanup_finalizes(run_python):
    result = run_python(
        """
        import _korvane as k
        k.initialize()
        del k._cleanup
        try:
            k.finalize()
        except RuntimeError as e:
            print(e)
        k.initialize()
        print(k.get_device_count())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["korvane not initialized.", "1"]


@pytest.mark.parametrize(
    "body",
    [
        "k.initialize()",  # the hook finalizes at shutdown
        "k.initialize(); k.finalize()",  # the hook has nothing to do
        "",  # never initialized
    ],
)
def test_interpreter_exit_is_clean(run_python, body):
    result = run_python(f"import _korvane as k\n{body}\nprint('done')")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n" and result.stderr == ""


def test_cleanup_runs_when_its_last_reference_goes(run_python):
    # Removing the attribute while another reference holds the capsule does
    # nothing; dropping that last reference runs the hook.
    result = run_python(
        """
        import gc, _korvane as k
        k.initialize()
        cap = k._cleanup
        del k._cleanup
        print(k.get_device_count())
        del cap
        gc.collect()
        try:
            k.get_device_count()
        except RuntimeError as e:
            print(e)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["1", NOT_INITIALIZED]


def test_computing_functions_require_initialize(run_python):
    result = run_python(
        """
        import numpy as np, _korvane as k
        T = np.arange(10.0)
        for call in (lambda: k.compute_mean_std(T, 3), lambda: k.compute_mean_std(T, 0),
                     lambda: k.sliding_dot_product(T, T[:3])):
            try:
                call()
            except RuntimeError as e:
                print(e)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [NOT_INITIALIZED] * 3


def test_keyword_arguments(kv):
    T = np.arange(6.0)
    mean, std = kv.compute_mean_std(T=T, m=3)
    np.testing.assert_allclose(mean, [1, 2, 3, 4])
    np.testing.assert_allclose(kv.sliding_dot_product(Q=np.ones(2), T=T), [1, 3, 5, 7, 9])
    with pytest.raises(TypeError):
        kv.compute_mean_std(T, window=3)
