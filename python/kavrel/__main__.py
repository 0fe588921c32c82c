from ._cli import console

if __name__ == "__main__":  # python -m kavrel; importing the module runs nothing
    console()
