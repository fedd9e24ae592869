-- `discordvoice` is another name for the `@discord/voice` package: both give the same table.
return require("@discord/voice")
