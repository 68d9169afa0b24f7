#!/usr/bin/python3
# A generic SOAP 1.1 toolkit (zeep, with the test WSDL) as an administration
# script: creates a domain row, reads it back with a masked password column,
# searches, asks the next row id, and prints one line per answer for the
# test to compare. Usage: soap_zeep_client.py WSDL URL CA-FILE [USER:PASSWORD]
import sys

import requests
from zeep import Client, Settings
from zeep.transports import Transport

wsdl, url, ca = sys.argv[1], sys.argv[2], sys.argv[3]
session = requests.Session()
# The environment's CA bundle and proxies would override the test CA.
session.trust_env = False
session.verify = ca
if len(sys.argv) > 4:
    user, _, password = sys.argv[4].partition(":")
    session.auth = (user, password)
client = Client(wsdl, settings=Settings(strict=True), transport=Transport(session=session))
service = client.create_service("{urn:korvane:internal}AdminBinding", url)
Column = client.get_type("{urn:korvane:internal}Column")

created = service.DBSet(Table="domains", Column=[
    Column(Name="name", Value="zeep.example"),
    Column(Name="prov_pass", Value="s<cret&"),
])
print("set", created)
row = service.DBGet(Table="domains", Index=created,
                    Column=[Column(Name="prov_pass"), Column(Name="name"), Column(Name="nothing")])
print("get", " ".join("%s=%s" % (c.Name, c.Value) for c in row))
service.DBSet(Table="domains", Index=created, Column=[Column(Name="prov_pass", Value="********"),
                                                      Column(Name="mb_size", Value="7")])
again = service.DBGet(Table="domains", Index=created, Column=[Column(Name="mb_size")])
print("again", " ".join("%s=%s" % (c.Name, c.Value) for c in again))
found = service.DBSearch(Table="domains", Column=[Column(Name="name", Value="zeep.example")])
print("search", " ".join(str(i) for i in found))
print("index", service.DBIndex(Table="domains") > created)
