"""Shared helpers of the code generators under tools/gen*/.

table   -- the plain-text instance table format (one record a line).
output  -- writing generated files, or comparing them in --check mode.
cpp     -- small helpers for emitting C++ text.
"""
