"""Shared helpers for the black-box tests: binaries, frames, temporary homes."""
