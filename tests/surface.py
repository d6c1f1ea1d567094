"""The surface of the native module `_korvane`, pinned in one table: the
names it registers (in order), and the signature, docstring and defaults of
each function. test_module.py checks the module against it."""

ARRAY_IN_1D = "numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False]"
ARRAY_OUT_1D = "numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']"
ARRAY_IN_2D = "numpy.ndarray[dtype=float64, shape=(*, *), order='C', device='cpu', writable=False]"
ARRAY_OUT_2D = "numpy.ndarray[dtype=float64, shape=(*, *), order='C', device='cpu']"

# Every attribute but the dunders, in the order of registration.
NAMES = [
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

SELFJOIN_DOC = """
        Compute the matrix profile for time series T.

        The computation is parallelized over all cores of the device. To compute the matrix
        profiles of many time series, selfjoin_batch() is faster.

        Args:
          T: Time series
          m: Window size
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          Matrix profile
    """

SELFJOIN_BATCH_DOC = """
        Compute the matrix profiles for a batch of time series of the same length.

        Time series are processed in parallel, which is faster than calling selfjoin() for each
        time series when there are many of them.

        Args:
          T: 2D array where each row is a time series
          m: Window size
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          2D array where each row is the matrix profile of the corresponding time series
    """

ABJOIN_DOC = (
    "\n        Compute the matrix profile between time series T1 and T2.\n\n"
    "        The computation is parallelized over all cores of the device.\n\n"
    "        Args:\n          T1: Time series\n          T2: Time series\n"
    "          m: Window size\n"
    "          normalize: If True (default), use Z-normalized Euclidean distance."
    " If False, use raw Euclidean distance.\n\n"
    "        Returns:\n          Matrix profile\n    "
)

# name: (signature, registered docstring, defaults); nanobind keeps the
# registered docstring minus its leading line feed.
FUNCTIONS = {
    "initialize": (
        "def initialize() -> None",
        "\n        Initialize the korvane backend.\n\n"
        "        Initializes all available devices and selects device 0.\n    ",
        None,
    ),
    "finalize": ("def finalize() -> None", "\n        Finalize the korvane backend.\n    ", None),
    "get_device_count": (
        "def get_device_count() -> int",
        "\n        Get the number of available devices.\n\n        Returns:\n"
        "          Number of available devices (ZK: number of ZK devices, CPU: always 1)\n    ",
        None,
    ),
    "use_device": (
        "def use_device(device: int) -> None",
        "\n        Switch to the specified device.\n\n        The device is selected per "
        "thread. Threads that have not called use_device() use device 0.\n\n"
        "        Args:\n          device: Device ID to use\n    ",
        None,
    ),
    "get_current_device": (
        "def get_current_device() -> int",
        "\n        Get the device ID selected for the calling thread.\n\n        Returns:\n"
        "          Currently selected device ID\n    ",
        None,
    ),
    "sliding_dot_product": (
        f"def sliding_dot_product(T: {ARRAY_IN_1D}, Q: {ARRAY_IN_1D}) -> {ARRAY_OUT_1D}",
        "\n        Compute the sliding dot product between time series T and Q.\n\n"
        "        Args:\n          T: Time series\n          Q: Time series\n\n"
        "        Returns:\n          Sliding dot product\n    ",
        None,
    ),
    "compute_mean_std": (
        f"def compute_mean_std(T: {ARRAY_IN_1D}, m: int) -> tuple[{ARRAY_OUT_1D}, {ARRAY_OUT_1D}]",
        "\n        Compute the mean and standard deviation of every subsequence in time "
        "series T.\n\n        Args:\n          T: Time series\n          m: Window size\n\n"
        "        Returns:\n          Tuple of mean and standard deviation\n    ",
        None,
    ),
    "selfjoin": (
        f"def selfjoin(T: {ARRAY_IN_1D}, m: int, normalize: bool = \\0) -> {ARRAY_OUT_1D}",
        SELFJOIN_DOC,
        (True,),
    ),
    "selfjoin_batch": (
        f"def selfjoin_batch(T: {ARRAY_IN_2D}, m: int, normalize: bool = \\0) -> {ARRAY_OUT_2D}",
        SELFJOIN_BATCH_DOC,
        (True,),
    ),
    "abjoin": (
        f"def abjoin(T1: {ARRAY_IN_1D}, T2: {ARRAY_IN_1D}, m: int, normalize: bool = \\0) "
        f"-> {ARRAY_OUT_1D}",
        ABJOIN_DOC,
        (True,),
    ),
}
