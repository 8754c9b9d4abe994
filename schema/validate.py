#!/usr/bin/env python3
"""Validates zentorix's JSON outputs against the schemas beside this script.

    validate.py document FILE   FILE is one document (--json)
    validate.py lines FILE      every line of FILE is one object (--json-lines)

Exit status 0 when the file is valid, 1 with the first error on standard
error otherwise, 2 when the jsonschema module is missing (Debian:
python3-jsonschema).
"""
import json
import pathlib
import sys

try:
    import jsonschema
    from jsonschema import Draft202012Validator
    from referencing import Registry, Resource
    HAVE_REFERENCING = True
except ImportError:
    try:
        import jsonschema
        from jsonschema import Draft202012Validator
        HAVE_REFERENCING = False
    except ImportError:
        sys.stderr.write("validate.py: the jsonschema module is missing (python3-jsonschema)\n")
        sys.exit(2)

HERE = pathlib.Path(__file__).resolve().parent


def load(name):
    return json.loads((HERE / name).read_text(encoding="utf-8"))


def validator(name):
    document = load("catalogue.schema.json")
    schema = load(name)
    if HAVE_REFERENCING:
        registry = Registry().with_resource(document["$id"], Resource.from_contents(document))
        return Draft202012Validator(schema, registry=registry)
    resolver = jsonschema.RefResolver(base_uri=schema["$id"], referrer=schema,
                                      store={document["$id"]: document, schema["$id"]: schema})
    return Draft202012Validator(schema, resolver=resolver)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("document", "lines"):
        sys.stderr.write(__doc__)
        return 2
    text = pathlib.Path(sys.argv[2]).read_text(encoding="utf-8")
    if sys.argv[1] == "document":
        items = [json.loads(text)]
        check = validator("catalogue.schema.json")
    else:
        items = [json.loads(line) for line in text.splitlines()]
        check = validator("catalogue-line.schema.json")
    for number, item in enumerate(items, 1):
        errors = sorted(check.iter_errors(item), key=lambda e: list(e.path))
        if errors:
            sys.stderr.write("item %d: %s at %s\n" % (number, errors[0].message,
                                                        list(errors[0].path)))
            return 1
    print("%d valid" % len(items))
    return 0


if __name__ == "__main__":
    sys.exit(main())
