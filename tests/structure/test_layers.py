"""No source includes a header from a layer above its own."""

from pathlib import Path

import pytest

from layers import RANKS, allowed, violations

ROOT = Path(__file__).resolve().parents[2]


def test_no_include_runs_upward():
    assert violations(ROOT) == []


@pytest.mark.parametrize("source, target, expected", [
    ("protocol", "system", True),
    ("system", "protocol", False),
    ("platform", "protocol", True),
    ("protocol", "platform", False),
    ("broker", "platform", True),
    ("host", "broker", False),
    ("notify", "host", False),
    ("host", "host", True),
])
def test_layer_order(source, target, expected):
    assert allowed(source, target) is expected


def test_an_upward_include_is_found(tmp_path):
    for folder in RANKS:
        (tmp_path / folder).mkdir()
    (tmp_path / "platform" / "Loop.hpp").write_text("#pragma once\n")
    (tmp_path / "protocol" / "Frame.cpp").write_text('#include "Frame.hpp"\n#include "platform/Loop.hpp"\n')
    (tmp_path / "protocol" / "Frame.hpp").write_text("#pragma once\n")
    (tmp_path / "host" / "Main.cpp").write_text('#include "Loop.hpp"\n#include "Frame.hpp"\n')
    assert violations(tmp_path) == ["protocol/Frame.cpp:2: protocol/ includes platform/Loop.hpp from platform/"]
