"""The module's surface and its lifecycle state machine."""

import numpy as np
import pytest

import _korvane
from surface import FUNCTIONS, NAMES

NOT_INITIALIZED = "korvane not initialized. Call initialize() first."


def test_module_docstring():
    assert _korvane.__doc__ == "Quickly compute matrix profiles"


def test_attributes_are_registered_in_order():
    names = [n for n in vars(_korvane) if not n.startswith("__")]
    assert names == NAMES
    assert type(_korvane._cleanup).__name__ == "PyCapsule"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signature_docstring_and_defaults(name):
    signature, docstring, defaults = FUNCTIONS[name]
    [(registered_signature, registered_doc, registered_defaults)] = getattr(
        _korvane, name
    ).__nb_signature__
    assert registered_signature == signature
    # nanobind keeps the registered docstring minus its leading line feed.
    assert registered_doc == docstring[1:]
    assert getattr(_korvane, name).__doc__.endswith(docstring[1:])
    if defaults is not None:
        assert registered_defaults == defaults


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
