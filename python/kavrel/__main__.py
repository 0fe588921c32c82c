import sys

from ._cli import main

if __name__ == "__main__":  # python -m kavrel; importing the module runs nothing
    sys.exit(main())
