{
    'name': 'Base',
    'version': '16.0.1.3',
    'summary': 'The models every database has: configuration parameters, sequences, external ids',
    'depends': [],
    'data': [],
    'installable': True,
    'license': 'LGPL-3',
}
