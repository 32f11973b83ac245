"""The click tests' shared fixtures."""
import pytest

from clicking import ClickWorld


@pytest.fixture
def x11_world(request):
    """A ClickWorld whose screen has a window manager; a test's `host_arguments`
    mark gives the host's command line."""
    marked = request.node.get_closest_marker("host_arguments")
    world = ClickWorld(marked.args if marked else ())
    world.start_window_manager()
    yield world
    world.close()


def pytest_configure(config):
    config.addinivalue_line("markers", "host_arguments(*arguments): corvalane-host's options for the test's world")
