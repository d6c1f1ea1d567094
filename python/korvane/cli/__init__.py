"""The `korvane` command line: `main.main` parses it and runs one subcommand
(`run` computes a profile with its findings, `report` writes them, `example`
is the demo's series)."""
