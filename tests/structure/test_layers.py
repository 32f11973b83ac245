"""No source includes a header from a layer above its own, and no includes run in a circle."""

from pathlib import Path

import pytest

from layers import RANKS, allowed, circles, room_of, violations

ROOT = Path(__file__).resolve().parents[2]


def test_no_include_runs_upward():
    assert violations(ROOT) == []


def test_no_include_circle():
    assert circles(ROOT) == []


@pytest.mark.parametrize("source, target, expected", [
    ("protocol", "system", True),
    ("system", "protocol", False),
    ("bus", "protocol", True),
    ("protocol", "bus", False),
    ("keeper", "bus", True),
    ("bus", "keeper", False),
    ("platform", "keeper", True),
    ("keeper", "platform", False),
    ("platform", "protocol", True),
    ("protocol", "platform", False),
    ("broker", "platform", True),
    ("host", "keeper", True),
    ("ssh", "protocol", True),
    ("host", "broker", False),
    ("host", "ssh", False),
    ("ssh", "host", False),
    ("notify", "host", False),
    ("host", "host", True),
])
def test_layer_order(source, target, expected):
    assert allowed(source, target) is expected


@pytest.mark.parametrize("path, room", [
    ("host/Host.cpp", "host/Host.cpp"),
    ("host/server/AgentConnection.cpp", "host/server/"),
    ("host/focus/TerminalFocus.hpp", "host/focus/"),
    ("host/focus/windows/X11Window.cpp", "host/focus/windows/"),
    ("system/EventLoop.cpp", "system/EventLoop.cpp"),
])
def test_rooms(path, room):
    assert room_of(path) == room


def tree(root, files):
    for folder in RANKS:
        (root / folder).mkdir()
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)


def test_an_upward_include_is_found(tmp_path):
    tree(tmp_path, {
        "platform/Loop.hpp": "#pragma once\n",
        "protocol/Frame.cpp": '#include "Frame.hpp"\n#include "platform/Loop.hpp"\n',
        "protocol/Frame.hpp": "#pragma once\n",
        "host/Main.cpp": '#include "platform/Loop.hpp"\n#include "protocol/Frame.hpp"\n',
    })
    assert violations(tmp_path) == ["protocol/Frame.cpp:2: protocol/ includes platform/Loop.hpp from platform/"]


def test_a_circle_between_folders_is_named(tmp_path):
    tree(tmp_path, {
        "bus/Call.hpp": "#pragma once\n",
        "bus/Call.cpp": '#include "Call.hpp"\n#include "keeper/Place.hpp"\n',
        "keeper/Place.hpp": "#pragma once\n",
        "keeper/Place.cpp": '#include "Place.hpp"\n#include "bus/Call.hpp"\n',
    })
    assert circles(tmp_path) == [
        "include circle between folders: bus/ -> keeper/ -> bus/ "
        "(bus/Call.cpp:2 includes keeper/Place.hpp; keeper/Place.cpp:2 includes bus/Call.hpp)"]


def test_a_circle_between_rooms_is_named(tmp_path):
    tree(tmp_path, {
        "host/agent/Context.hpp": '#pragma once\n#include "host/focus/Tab.hpp"\n',
        "host/focus/Tab.hpp": "#pragma once\n",
        "host/focus/Tab.cpp": '#include "Tab.hpp"\n#include "host/focus/steps/Shapes.hpp"\n',
        "host/focus/steps/Shapes.hpp": '#pragma once\n#include "host/agent/Context.hpp"\n',
        # Top files stand alone: the entry may use a room that uses the log.
        "host/Log.hpp": "#pragma once\n",
        "host/Main.cpp": '#include "host/agent/Context.hpp"\n',
        "host/agent/Context.cpp": '#include "Context.hpp"\n#include "host/Log.hpp"\n',
    })
    assert circles(tmp_path) == [
        "include circle between rooms: host/agent/ -> host/focus/ -> host/focus/steps/ -> host/agent/ "
        "(host/agent/Context.hpp:2 includes host/focus/Tab.hpp; host/focus/Tab.cpp:2 includes "
        "host/focus/steps/Shapes.hpp; host/focus/steps/Shapes.hpp:2 includes host/agent/Context.hpp)"]
