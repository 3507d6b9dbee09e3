import csv
import keybox

# Create a pair: keys of 12 bytes, records of 40.
for create, name, length in ((keybox.create_key_file, "people.ind", 12),
                             (keybox.create_data_file, "people.dat", 40)):
    try:
        create(name, length)
    except keybox.FileExists:
        pass

with keybox.Pair("people.ind", "people.dat") as people:
    for key, record in ((b"SMITH", b"John Smith, 1 High Street"),
                        (b"JONES", b"Ann Jones, 2 Low Street")):
        try:
            people.add(key, record)
        except keybox.KeyExists as e:
            print(key, e.code, e.text)
    print(people.get(b"SMITH").rstrip())  # records come back blank-padded
    try:
        people.get(b"BROWN")
    except keybox.KeyNotFound as e:
        print("no BROWN:", e)
    for key in people.keys():  # in key order
        print(key.decode().rstrip())

    # The whole pair as CSV.
    with open("people.csv", "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["key", "record"])
        for key, record in people:
            writer.writerow([key.decode("latin-1").rstrip(), record.decode("latin-1").rstrip()])
print(open("people.csv").read())
