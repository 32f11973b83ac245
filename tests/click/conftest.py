"""The click tests' shared fixtures."""
import pytest

from clicking import ClickWorld


@pytest.fixture
def x11_world():
    """A ClickWorld whose screen has a window manager."""
    world = ClickWorld()
    world.start_window_manager()
    yield world
    world.close()
