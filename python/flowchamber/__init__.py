"""flowchamber for Python: cell capture in a parallel-plate flow chamber, computed by the flowchamber library."""

from __future__ import annotations

from ._errors import IntegrationError

__all__ = ["IntegrationError"]
