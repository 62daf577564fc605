"""The ordering agent's API, one idea a module: ``signing`` (the signed headers of its automatic
ordering and its clock), ``login`` (its token, renewed once when it answers -2), ``results`` (what
its answer makes of a placed line), ``menu`` (its menu text, read for the items on sale)."""
