#!/usr/bin/env bash
# Placeholder until the fixture generator lands.
mkdir -p "$1"
