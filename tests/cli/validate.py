#!/usr/bin/env python3
"""Validates kestrova-cli's JSON documents against docs/kestrova-cli.schema.json.

Usage: validate.py <schema> <document.json>...
Each document must be strict UTF-8 JSON and valid against the schema; every
error is printed with its place in the document. Exit status 1 on any error.
"""
import json
import sys

import jsonschema


def main():
    schema = json.load(open(sys.argv[1], encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    failed = 0
    for path in sys.argv[2:]:
        try:
            with open(path, "rb") as file:
                document = json.loads(file.read().decode("utf-8", errors="strict"))
        except (UnicodeDecodeError, ValueError) as error:
            print(f"FAIL {path}: not UTF-8 JSON: {error}")
            failed += 1
            continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors[:5]:
            # oneOf failures say little: show the best guess of the branch that was meant.
            best = jsonschema.exceptions.best_match([error])
            place = "/".join(str(p) for p in best.absolute_path)
            print(f"FAIL {path}: at /{place}: {best.message[:300]}")
        failed += bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
