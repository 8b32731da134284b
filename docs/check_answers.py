#!/usr/bin/python3
"""Checks HTTP answers of the service against docs/openapi.yaml.

    docs/check_answers.py openapi.yaml [ANSWERS.jsonl ...]

First the description itself: every schema in it must be a valid JSON Schema (2020-12) and every
$ref must resolve. Then each recorded answer, one JSON object per line with the members method,
target (as sent on the request line), status, headers ([name, value] pairs) and body_hex: the
request is routed the way the service's router does it (percent-decoding, path cleaning, concrete
paths before templated ones, methods compared byte for byte) to an operation of the description
or to one of its router answers (x-router-answers, which access control may answer instead with
one of x-access-answers); the status must be listed there, its required
headers present and valid, and the body must match the media type named by Content-Type (none
when the response declares no content). Exits 1 and names every mismatch.
"""

import json
import posixpath
import re
import sys
import urllib.parse

import jsonschema
import yaml

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def resolve(doc, node):
    """Follows $ref chains of non-schema objects (responses, headers, parameters)."""
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if not ref.startswith("#/"):
            raise KeyError(f"only local references are used here: {ref}")
        target = doc
        for part in ref[2:].split("/"):
            part = part.replace("~1", "/").replace("~0", "~")
            if not isinstance(target, dict) or part not in target:
                raise KeyError(f"unresolved reference {ref}")
            target = target[part]
        node = target
    return node


def walk(node, path=""):
    if isinstance(node, dict):
        yield path, node
        for key, value in node.items():
            yield from walk(value, f"{path}/{key}")
    elif isinstance(node, list):
        for i, value in enumerate(node):
            yield from walk(value, f"{path}/{i}")


def check_description(doc):
    problems = []
    for where, node in walk(doc):
        if "$ref" in node and isinstance(node["$ref"], str):
            try:
                resolve(doc, {"$ref": node["$ref"]})
            except KeyError as e:
                problems.append(f"{where}: {e}")
        if where.endswith("/schema") or where.startswith("/components/schemas/") and where.count("/") == 3:
            try:
                jsonschema.Draft202012Validator.check_schema(node)
            except jsonschema.SchemaError as e:
                problems.append(f"{where}: invalid schema: {e.message}")
    if not str(doc.get("openapi", "")).startswith("3.1"):
        problems.append("not an OpenAPI 3.1 description")
    return problems


def clean_path(path):
    """The router's lexical cleaning: one '/', no '.' segments, '..' resolved, final '/' kept."""
    if path == "":
        return "/"
    rooted = path if path.startswith("/") else "/" + path
    cleaned = posixpath.normpath(rooted)
    if cleaned.startswith("//"):  # normpath keeps a leading '//'
        cleaned = "/" + cleaned.lstrip("/")
    if rooted.endswith("/") and cleaned != "/":
        cleaned += "/"
    return cleaned


def template_regex(template):
    parts = re.split(r"(\{[^}]*\})", template)
    return re.compile("".join("[^/]+" if p.startswith("{") else re.escape(p) for p in parts) + r"\Z", re.S)


class Checker:
    def __init__(self, doc):
        self.doc = doc
        self.resolver = jsonschema.RefResolver.from_schema(doc)
        # Concrete paths are matched before templated ones.
        self.paths = sorted(doc["paths"].items(), key=lambda kv: "{" in kv[0])
        self.router = doc["x-router-answers"]
        # What access control may answer before the router (the description's x-access-answers).
        self.access = doc.get("x-access-answers", {})

    def validate(self, instance, schema):
        validator = jsonschema.Draft202012Validator(schema, resolver=self.resolver)
        return [f"{'/'.join(map(str, e.absolute_path)) or 'body'}: {e.message}"
                for e in validator.iter_errors(instance)]

    def route(self, method, target):
        """(description of what answers, the response map {status: response})"""
        raw_path = target.split("?", 1)[0]
        try:
            decoded = urllib.parse.unquote(raw_path, errors="strict")
        except UnicodeDecodeError:
            decoded = urllib.parse.unquote_to_bytes(raw_path).decode("utf-8", "surrogateescape")
        if clean_path(decoded) != decoded:
            return "router redirect", {**self.access, "301": self.router["redirect"]}
        for template, item in self.paths:
            item = resolve(self.doc, item)
            if template_regex(template).match(decoded):
                for key in METHODS:
                    if key in item and key.upper() == method:
                        return f"{method} {template}", item[key]["responses"]
                return f"router 405 on {template}", {**self.access,
                                                     "405": self.router["methodNotAllowed"]}
        return "router 404", {**self.access, "404": self.router["notFound"]}

    def check(self, answer):
        where, responses = self.route(answer["method"], answer["target"])
        status = str(answer["status"])
        if status not in responses and "default" not in responses:
            return where, [f"status {status} is not listed (listed: {', '.join(sorted(responses))})"]
        response = resolve(self.doc, responses.get(status, responses.get("default")))
        headers = {}
        for name, value in answer["headers"]:
            headers.setdefault(name.lower(), value)
        body = bytes.fromhex(answer["body_hex"])
        problems = []

        for name, header in (response.get("headers") or {}).items():
            header = resolve(self.doc, header)
            value = headers.get(name.lower())
            if value is None:
                if header.get("required"):
                    problems.append(f"header {name} is missing")
                continue
            problems += [f"header {name}: {p}" for p in self.validate(value, header.get("schema", {}))]

        content = response.get("content")
        content_type = headers.get("content-type")
        if not content:
            if body:
                problems.append(f"a body of {len(body)} bytes where none is described")
            if content_type is not None:
                problems.append(f"Content-Type {content_type!r} on an answer without content")
            return where, problems
        if content_type not in content:
            return where, problems + [f"Content-Type {content_type!r} is not listed ({', '.join(content)})"]
        schema = content[content_type].get("schema", {})
        if schema.get("contentEncoding") == "binary":
            return where, problems
        text = body.decode("utf-8", "surrogateescape")
        if content_type == "application/json" or schema.get("contentMediaType") == "application/json":
            if not text.endswith("\n"):
                problems.append("a JSON body must end with a line feed")
            try:
                value = json.loads(text)
            except ValueError as e:
                return where, problems + [f"body is not JSON: {e}"]
            json_schema = schema.get("contentSchema", schema) if content_type != "application/json" else schema
            problems += self.validate(value, json_schema)
        else:
            problems += self.validate(text, schema)
        return where, problems


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    doc = load(argv[1])
    problems = check_description(doc)
    for p in problems:
        print(f"{argv[1]}: {p}", file=sys.stderr)
    if problems:
        return 1
    checker = Checker(doc)
    failures = checked = 0
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                answer = json.loads(line)
                where, found = checker.check(answer)
                checked += 1
                for p in found:
                    failures += 1
                    print(f"{path}:{number}: {answer['method']} {answer['target']} -> {answer['status']} "
                          f"({where}): {p}", file=sys.stderr)
    print(f"{checked} answers checked against {argv[1]}, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
