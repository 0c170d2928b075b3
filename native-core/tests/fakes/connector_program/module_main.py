# The entry of one connector module; every module runs the same program.
from fake_connector import main

main()
