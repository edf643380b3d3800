"""osfile_build - the Python package's own build backend (PEP 517): it
builds the wheel of the pure-Python package osfile with nothing but the
standard library, so that pip installs it offline into any environment of
any Python 3.9 or later, and writes nothing but the wheel it is asked for
(never into the source tree). The package's metadata is here, the version
is osfile/__init__.py's."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import zipfile
from typing import Any, Dict, List, Optional, Tuple

NAME = "osfile"
SUMMARY = "File specifications NAME:rest resolved by the osfile library"
REQUIRES_PYTHON = ">=3.9"
LICENSE = "MIT"

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = os.path.join(_HERE, NAME)


def _version() -> str:
    with open(os.path.join(_PACKAGE, "__init__.py"), encoding="utf-8") as f:
        found = re.search(r'^__version__ = "([^"]+)"$', f.read(), re.M)
    if found is None:
        raise RuntimeError("osfile/__init__.py holds no __version__")
    return found.group(1)


def _metadata() -> str:
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
            f"Summary: {SUMMARY}\nLicense: {LICENSE}\nRequires-Python: {REQUIRES_PYTHON}\n")


def _wheel_file() -> str:
    return ("Wheel-Version: 1.0\nGenerator: osfile_build\nRoot-Is-Purelib: true\n"
            "Tag: py3-none-any\n")


def _files() -> List[Tuple[str, bytes]]:
    """The package's files in the wheel: its sources and py.typed."""
    files = []
    for name in sorted(os.listdir(_PACKAGE)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(_PACKAGE, name), "rb") as f:
                files.append((f"{NAME}/{name}", f.read()))
    return files


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _dist_info() -> str:
    return f"{NAME}-{_version()}.dist-info"


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file())
    return _dist_info()


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    name = f"{NAME}-{_version()}-py3-none-any.whl"
    info = _dist_info()
    entries = _files() + [(f"{info}/METADATA", _metadata().encode()),
                          (f"{info}/WHEEL", _wheel_file().encode())]
    record = [_record_line(path, data) for path, data in entries] + [f"{info}/RECORD,,"]
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in entries:
            # Fixed times and modes: the same tree gives the same wheel.
            item = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            item.external_attr = 0o644 << 16
            z.writestr(item, data, zipfile.ZIP_DEFLATED)
        item = zipfile.ZipInfo(f"{info}/RECORD", date_time=(1980, 1, 1, 0, 0, 0))
        item.external_attr = 0o644 << 16
        z.writestr(item, "\n".join(record) + "\n", zipfile.ZIP_DEFLATED)
    return name
