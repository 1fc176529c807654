module example.com/tinytools-example

go 1.19
