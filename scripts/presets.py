#!/usr/bin/env python3
"""The configurations of CMakePresets.json as the scripts walk them.

  presets.py tests        each test preset of the test command (all but those
                          whose configure preset says "in-test-command": false),
                          in the file's order, as a line
                          NAME SHIP RUNNER: SHIP the ship.sh target whose
                          libraries its build loads (from KS_SHIPPED_PLUGIN_DIR),
                          RUNNER "wine" when its programs run under Wine; "-"
                          for neither
  presets.py built-only   the configure presets that build their tests without
                          running them (KS_TESTS_NOT_RUN), one a line
  presets.py env NAME     what configure preset NAME puts into the environment
                          of its configuration, build and tests, as VAR=VALUE lines

CMake reads the same file (cmake --preset, ctest --preset); this reads only
what the scripts need around it, and refuses what it would read wrongly.
"""
import json
import pathlib
import re
import sys

FILE = pathlib.Path(__file__).resolve().parent.parent / "CMakePresets.json"


def fail(message):
    sys.exit(f"presets.py: {message}")


def resolved(presets, name, seen=()):
    """The preset with what it inherits merged in: its own values first,
    then those of its parents in the order it names them (CMake's rule)."""
    if name not in presets:
        fail(f"no preset {name}")
    if name in seen:
        fail(f"{name} inherits itself")
    own = presets[name]
    parents = own.get("inherits", [])
    if isinstance(parents, str):
        parents = [parents]
    merged = {}
    for parent in reversed(parents):
        for key, value in resolved(presets, parent, seen + (name,)).items():
            if isinstance(value, dict):
                merged[key] = {**merged.get(key, {}), **value}
            else:
                merged[key] = value
    for key, value in own.items():
        merged[key] = {**merged.get(key, {}), **value} if isinstance(value, dict) else value
    merged["hidden"] = own.get("hidden", False)
    return merged


def cache(preset, variable):
    value = preset.get("cacheVariables", {}).get(variable)
    if isinstance(value, dict):
        value = value.get("value")
    return value


def main(args):
    document = json.loads(FILE.read_text())
    configure = {p["name"]: p for p in document.get("configurePresets", [])}
    tests = [p for p in document.get("testPresets", []) if not p.get("hidden")]
    if args == ["tests"]:
        for test in tests:
            preset = resolved(configure, test["configurePreset"])
            # A maintainer's own configuration, which the release one covers here.
            if not preset.get("vendor", {}).get("ks-plugins", {}).get("in-test-command", True):
                continue
            shipped = cache(preset, "KS_SHIPPED_PLUGIN_DIR")
            ship = "-"
            if shipped:
                found = re.fullmatch(r".*/ship-linux-([^/]+)/plugins", shipped)
                if not found:
                    fail(f"{test['name']}: KS_SHIPPED_PLUGIN_DIR {shipped} is no ship.sh folder")
                ship = found.group(1)
            runner = preset.get("vendor", {}).get("ks-plugins", {}).get("runs-under", "-")
            print(test["name"], ship, runner)
    elif args == ["built-only"]:
        tested = {t["configurePreset"] for t in tests}
        for name in configure:
            preset = resolved(configure, name)
            if not preset["hidden"] and name not in tested and cache(preset, "KS_TESTS_NOT_RUN") == "ON":
                print(name)
    elif len(args) == 2 and args[0] == "env":
        for variable, value in resolved(configure, args[1]).get("environment", {}).items():
            if value is None or "$" in value:
                fail(f"{args[1]}: {variable}: only plain values are read here")
            print(f"{variable}={value}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
