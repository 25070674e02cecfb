# Stands in for the user's editor: appends an entry to the file it is given.
printf '9, edited;\n' >> "$1"
