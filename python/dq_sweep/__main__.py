"""python3 -m dq_sweep: the same as the dq-sweep command."""

import sys

from dq_sweep.cli import main

sys.exit(main())
