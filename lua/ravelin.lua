-- `ravelin` is another name for the `discord` package: both give the same table.
return require("discord")
